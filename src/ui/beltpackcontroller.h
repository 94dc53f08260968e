// The beltpack's UI controller: assembles the front-panel objects of a
// one-display station (the flippable display controller, its mapper, the
// keyset, screen-saver and update views, the menu view controller, the menu
// key) and adapts the generic controller to it: in the menu the two call
// keys walk the menu levels through the mapper's window, the encoders
// scroll the level on screen, the balance of the two ears follows the
// encoders in the balance view, and the USB call light follows the calls
// of the two keysets. The station application derives its own controller
// from it.
// Thread rules: UI dispatcher thread, except the flasher's own thread and
// DumpScreen (see UIController).
#pragma once

#include <memory>

#include "core/roles/roleenums.h"
#include "ui/audio/binauralbalance.h"
#include "ui/display/displaycontroller.h"
#include "ui/display/keysetviews.h"
#include "ui/display/progressview.h"
#include "ui/display/screensaverview.h"
#include "ui/keysets/panelbuttons.h"
#include "ui/keysets/usbflasher.h"
#include "ui/menu/menuview.h"
#include "ui/uicontroller.h"

// What the beltpack controller needs of the station application.
class IBeltpackControllerHost {
 public:
  virtual ~IBeltpackControllerHost() = default;
  // The application keeps the menu view controller: its role application
  // and pages reach the menus through it.
  virtual void SetMenuViewController(MenuViewController& menu) = 0;
  // Registers the application's own menu pages (called once, from the
  // controller's constructor, after the controller's own pages).
  virtual void InitMenus(MenuFactory& factory) = 0;
};

// The station settings of the beltpack controller (configuration and the
// audio driver's mixer).
class IBeltpackUISettings : public IUISettings, public IUsbFlasherSettings, public IBinauralSettings {
 public:
  virtual bool GetVibrateOnCallEnabled() const = 0;
  virtual void SetVibrateOnCallEnabled(bool enabled) = 0;
  virtual void SetKeysetUsbFlasherMode(int keysetIndex, ZEL::usb_flasher_mode mode) = 0;
};

class CAppBeltpackController : public UIController, public IUsbFlasherModes {
 public:
  static constexpr unsigned kKeysets = 2;

  // The display mappers: which keyset (or, in the menus, which menu level)
  // each display shows. ShiftDisplayMapper is a window of `count` indexes
  // starting at an offset; SingleDisplayMapper is the beltpack's one
  // display, which shows every keyset outside the menus and walks the menu
  // levels through its window inside them.
  class ShiftDisplayMapper : public DisplayMapper {
   public:
    explicit ShiftDisplayMapper(int count, int offset = 0) : m_count(count), m_offset(offset) {}
    // [offset, offset + count) -> index - offset.
    bool Map(unsigned& index) const override;
    // [0, count) -> index + offset.
    bool ReverseMap(unsigned& index) const override;
    // Moves the window by n while the offset is below n (entering a menu
    // skips its root level once; a second shift changes nothing).
    void Shift(int steps) override;
    int GetOffset() const { return m_offset; }
    // Negative offsets are refused (0).
    void SetOffset(int offset) { m_offset = offset < 0 ? 0 : offset; }
    int GetCount() const { return m_count; }

   private:
    int m_count;
    int m_offset;
  };

  class SingleDisplayMapper : public ShiftDisplayMapper {
   public:
    // The mode source outlives the mapper.
    explicit SingleDisplayMapper(const IDisplayUI& ui, int count = 1) : ShiftDisplayMapper(count), m_ui(ui) {}
    // Outside the menu and the hidden menu every index is display (or
    // keyset) 0.
    bool Map(unsigned& index) const override;
    bool ReverseMap(unsigned& index) const override;

   private:
    bool InMenu() const;
    const IDisplayUI& m_ui;
  };

  struct Services {
    IBeltpackControllerHost& app;
    MenuFactory& factory;
    IBeltpackUISettings& settings;
    IDisplaySettings& displaySettings;
    const IConferenceNames& names;
    IUIConferences& conferences;
    int boardType = 3;
    // The board identity's display count (1 on the beltpack).
    unsigned displayCount = 1;
    bool startTickService = true;
  };

  // Registers VibrationModeMenu and ResetToDefaultsMenu (a second
  // registration of either is fatal), then the application's pages.
  CAppBeltpackController(Services services, CKeysetList* keysets, bool master = false);
  ~CAppBeltpackController() override;

  void Init() override;
  void Stop() override;

  bool OnUserActivity() override;
  void DispatchScroll(unsigned keysetIndex, int value, bool direct) override;
  // In the menu either encoder's push selects on the one display (the
  // second encoder has no display of its own to map to).
  void DispatchKey(int id, bool pressed, bool direct) override;
  void OnBinauralScroll(unsigned ear, int steps) override;
  void OnCallKey(unsigned keysetIndex, bool pressed) override;
  void OnCallSignalSet(unsigned keysetIndex, const Presence::ParticipantKey& from, bool on) override;
  void OnCallSignalCleared(unsigned keysetIndex, const Presence::ParticipantKey& from) override;
  void OnCallSignalSet(unsigned keysetIndex, const Presence::ConferenceKey& caller, bool on) override;
  void OnCallSignalCleared(unsigned keysetIndex, const Presence::ConferenceKey& caller) override;
  void ExitMenu(bool redrawKeysets) override;
  void EnterMenu() override;
  void ApplyKeyBrightness() override;
  // Also the vibration page's role setting.
  void RegisterRoleMenus(RoleMenuRegistry& roles) override;

  // ---- Operations of the menu pages ----
  void SetVibrateOnCall(bool enabled);
  bool GetVibrateOnCall() const;
  void SetKeysetUsbFlasherMode(int keysetIndex, ZEL::usb_flasher_mode mode) override;
  ZEL::usb_flasher_mode GetKeysetUsbFlasherMode(int keysetIndex) const override;
  // The ear's balance 0 to 30 (15 centre), stored and applied to the mixer.
  void SetKeysetLevel(int ear, int level);
  int GetKeysetLevel(int ear) const;

  // The flasher's once-a-second decision (ui1000msTick).
  void OnFlasherTick();

  FlippableDisplayController& GetDisplayController() { return displayController; }
  SingleDisplayMapper& GetMapper() { return m_mapper; }
  MenuViewController& GetMenuViewController() { return m_menuViewController; }
  CUSBFlasher& Flasher() { return m_flasher; }
  CBinauralBalanceControl& Binaural() { return m_binaural; }
  CAppMenuButton::Facade& MenuKey() { return m_menuKey; }
  DualConferencesKeysetView<1u>& GetKeysetViews() { return m_keysetViews; }

 protected:
  void OnModeChanged(int oldMode, int newMode) override;
  bool OnMenuKeyHook(unsigned /*level*/, ModelMenuEntry* /*entry*/) override { return false; }

 private:
  class KeysetsOfList;
  class Subscriptions;

  void InitMenus(MenuFactory& factory, IBeltpackControllerHost& app);
  void ClearAndRefresh();

  IBeltpackUISettings& m_settings;
  CAppMenuButton::Facade m_menuKey;
  CUSBFlasher m_flasher;
  MenuViewController m_menuViewController;
  std::unique_ptr<KeysetsOfList> m_displayKeysets;
  SingleDisplayMapper m_mapper;
  DualConferencesScreenSaverView<1u> m_saverViews;
  DualConferencesKeysetView<1u> m_keysetViews;
  ClientUpdateView m_updateView;
  FlippableDisplayController displayController;
  CBinauralBalanceControl m_binaural;
  FunctionChoiceSetting m_vibrateSetting;
  std::unique_ptr<Subscriptions> m_subscriptions;
};
