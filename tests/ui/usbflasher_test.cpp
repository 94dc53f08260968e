/*
 * Drives CUSBFlasher with chosen per-keyset modes and compares the exact strings it writes to the
 * usb_flash value file of the simulated board. A test sets the modes, calls Enable, reports calls
 * with Update and then lets Tick or Refresh choose a command. Writes collect in one list shared by
 * the tests, so it is cleared before each scenario. Writing is asynchronous: a test waits with
 * WaitWritten, or ends the flasher by Stop or scope exit, before it reads the list.
 */
#include "ui/keysets/usbflasher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/boardio.h"
#include "support/sim_root.h"
#include "twfc/fctrace.h"

namespace {

using Values = std::vector<std::string>;
constexpr auto D = ZEL::USB_FLASHER_DISABLED;
constexpr auto B = ZEL::USB_FLASHER_BLINKING;
constexpr auto S = ZEL::USB_FLASHER_SOLID;

struct Modes : IUsbFlasherSettings {
  // There is no range check here: k must be 0 or 1.
  ZEL::usb_flasher_mode GetKeysetUsbFlasherMode(int k) const override { return mode[k]; }
  ZEL::usb_flasher_mode mode[2] = {D, D};
};

class UsbFlasherTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override {
    Write("/sys/class/twios/usb_flash/value", "");
    platform::ClearSimBoardWritesForTests();
  }
  static Values Written() {
    Values out;
    // Keeps the order of the writes and drops other paths, so a comparison also catches a repeated
    // or surplus command.
    for (const auto& w : platform::GetSimBoardWrites()) {
      if (w.path == "/sys/class/twios/usb_flash/value") out.push_back(w.bytes);
    }
    return out;
  }
};

TEST_F(UsbFlasherTest, ModesAndCallsChooseTheCommand) {
  struct Case {
    ZEL::usb_flasher_mode m0, m1;
    bool c0, c1;
    Values written;
  };
  // Columns: mode of keyset 0, mode of keyset 1, call on 0, call on 1, expected writes. An empty
  // list means no write at all, not even "0".
  const std::vector<Case> cases = {
      {B, S, true, true, {"1"}},    // steady on wins over blinking
      {S, D, true, false, {"1"}},   //
      {D, S, false, true, {"1"}},   //
      {B, B, true, true, {"13"}},   // both patterns
      {B, B, true, false, {"11"}},  //
      {B, B, false, true, {"12"}},  //
      {B, D, true, true, {"11"}},   // keyset 2 has no light
      {D, B, true, false, {}},      // a call on a keyset without light
      {S, B, false, false, {}},     // no call
      {D, D, true, true, {}},       // disabled
  };
  for (const Case& c : cases) {
    platform::ClearSimBoardWritesForTests();
    Modes modes;
    modes.mode[0] = c.m0;
    modes.mode[1] = c.m1;
    {
      // The flasher is destroyed at the end of this scope, before Written() is read; the
      // expectations rely on its command being written by then.
      CUSBFlasher flasher;
      flasher.Enable(modes);
      flasher.Update(0, c.c0);
      flasher.Update(1, c.c1);
      flasher.Tick(modes);
    }
    EXPECT_EQ(Written(), c.written) << "modes " << c.m0 << c.m1 << " calls " << c.c0 << c.c1;
  }
}

TEST_F(UsbFlasherTest, TheLightGoesOffOnceWhenACallEnds) {
  for (auto mode : {B, S}) {
    platform::ClearSimBoardWritesForTests();
    Modes modes;
    modes.mode[0] = mode;
    CUSBFlasher flasher;
    flasher.Enable(modes);
    flasher.Update(0, true);
    flasher.Tick(modes);
    // The count is a running total, 1, 2, 3, and starts again with the new flasher of the next
    // pass.
    flasher.WaitWritten(1);
    flasher.Tick(modes);  // a blinking call repeats its command every second
    flasher.WaitWritten(2);
    flasher.Update(0, false);
    flasher.Tick(modes);
    flasher.WaitWritten(3);
    // The light is already off, so this tick must add nothing after the "0".
    flasher.Tick(modes);
    flasher.Stop();
    const std::string on = mode == B ? "11" : "1";
    EXPECT_EQ(Written(), (Values{on, on, "0"})) << "mode " << mode;
  }
}

TEST_F(UsbFlasherTest, SwitchingBothModesOffDuringACallTurnsTheLightOffAtOnce) {
  Modes modes;
  modes.mode[1] = S;
  CUSBFlasher flasher;
  flasher.Enable(modes);
  flasher.Update(1, true);
  flasher.Tick(modes);
  flasher.WaitWritten(1);
  modes.mode[1] = D;
  // No Tick lies between the mode change and the wait below: Refresh itself has to produce the
  // "0".
  flasher.Refresh(modes);
  flasher.WaitWritten(2);
  flasher.Tick(modes);  // disabled: nothing more
  // Enabling again from the settings lights it on the next tick.
  modes.mode[0] = B;
  flasher.Refresh(modes);
  // The call on keyset 1 was not reported as ended, but its mode is off now, so the command is
  // "11" and not "13".
  flasher.Update(0, true);
  flasher.Tick(modes);
  flasher.Stop();
  EXPECT_EQ(Written(), (Values{"1", "0", "11"}));
}

// Index 2 is the first one past the two keysets. The statement runs in a child process, so neither
// the changed trace mask nor the abort reaches other tests.
TEST(UsbFlasherDeathTest, AThirdKeysetIsFatal) {
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        CUSBFlasher flasher;
        flasher.Update(2, true);
      },
      "keysetIndex == ZELConfig::KEYSET1");
}

}  // namespace
