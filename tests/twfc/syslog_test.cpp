/*
 * Checks the text of the syslog datagrams that FC_TRACE and SyslogWrite produce, from the priority
 * number to the terminating NUL. The fixture plays the listener: a test opens the log, writes a
 * line and takes the datagram back with Receive. Identity, options and facility outlive a single
 * write, so a case that needs another header closes the log before it opens it again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "log_fixture.h"
#include "support/regex_match.h"
#include "twfc/fcsyslog.h"
#include "twfc/fctrace.h"

namespace {

using SyslogTest = SyslogFixture;

TEST_F(SyslogTest, TraceLineCarriesPriorityHeaderThreadAndSource) {
  SyslogOpen("zel", 0, FC_SYSLOG_FACILITY_USER);
  g_fcTraceMask.store(FC_TRACE_ERROR);
  // FC_TRACE must stay on the very next source line, because the expected text contains its line
  // number.
  const int line = __LINE__ + 1;
  FC_TRACE(FC_TRACE_ERROR, "General", "CFoo::Bar() failed: " << 42);
  const std::string datagram = Receive();
  ASSERT_FALSE(datagram.empty());
  EXPECT_EQ('\0', datagram.back()) << "the terminating NUL is sent with the line";
  const std::string text = datagram.substr(0, datagram.size() - 1);
  char expected[128];
  std::snprintf(expected, sizeof expected, "tid:%x, pid:%d, syslog_test.cpp(%d) General:CFoo::Bar() failed: 42",
                FCThreadId32(), static_cast<int>(::getpid()), line);
  // <8|4> then "Mmm dd hh:mm:ss" then the identity.
  EXPECT_TRUE(RegexMatch(text, "<12>[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} zel: (.*)")) << text;
  // The first colon followed by a space ends the identity; the colons in the time have digits
  // after them.
  EXPECT_EQ(expected, text.substr(text.find(": ") + 2));
}

TEST_F(SyslogTest, DisabledLevelsSendNothing) {
  SyslogOpen("zel", 0, 0);
  g_fcTraceMask.store(FC_TRACE_ERROR);
  bool formatted = false;
  // The side effect reveals whether the message expression was evaluated despite the masked level.
  auto touch = [&] {
    formatted = true;
    return 1;
  };
  FC_TRACE(FC_TRACE_DETAIL, "General", "never " << touch());
  EXPECT_FALSE(formatted) << "a disabled statement must not format its message";
  EXPECT_TRUE(NothingWaiting());
}

TEST_F(SyslogTest, IdentityAndProcessIdShapeTheHeader) {
  // One character more than fits: the whole identity is then replaced by a fixed text, not cut.
  const std::string longIdentity(99, 'x');
  struct Case {
    const char* identity;
    int options;
    std::string pattern;
  } cases[] = {
      {"", 0, "<14>.{15} message"},
      {"zel", FC_SYSLOG_PID, "<14>.{15} zel\\[" + std::to_string(::getpid()) + "\\]: message"},
      {longIdentity.c_str(), 0, "<14>.{15} <BUFFER OVERRUN ATTEMPT>: message"},
  };
  for (const Case& c : cases) {
    SyslogClose(true);
    SyslogOpen(c.identity, c.options, 0);
    SyslogWrite(6, "%s", "message");
    const std::string datagram = Receive();
    // c_str() drops the terminating NUL. The 14 is facility user (1 << 3 = 8) plus priority 6.
    EXPECT_TRUE(RegexMatch(datagram.c_str(), c.pattern)) << datagram;
  }
  // 98 characters still fit.
  SyslogClose(true);
  const std::string fits(98, 'y');
  SyslogOpen(fits.c_str(), 0, 0);
  SyslogWrite(6, "m");
  EXPECT_NE(std::string::npos, Receive().find(fits + ": m"));
}

TEST_F(SyslogTest, FacilityAndPriorityCombine) {
  SyslogOpen("zel", 0, 16 << 3);  // local0
  // 16 << 3 is 128, and priority 3 makes it 131.
  SyslogWrite(3, "x");
  EXPECT_EQ(0u, Receive().find("<131>"));
  // 3 + 32 gives 35; mixing in the opened local0 would give 163.
  SyslogWrite(3 | (4 << 3), "x");  // a facility of the caller's own stays
  EXPECT_EQ(0u, Receive().find("<35>"));
  SyslogClose(true);
  SyslogOpen("zel", 0, 0x7);  // not a facility: the default stays
  // 7 lies within the three priority bits, so facility user (8) remains and 8 + 3 gives 11.
  SyslogWrite(3, "x");
  EXPECT_EQ(0u, Receive().find("<11>"));
}

TEST_F(SyslogTest, LinesAreCutAt1023BytesWithAMarker) {
  SyslogOpen("zel", 0, 0);
  // Measures the header: 25 bytes here, 4 for the priority, 15 for the time, a space and 5 for the
  // identity with its colon and space.
  SyslogWrite(6, "%s", "probe");
  const std::string probe = Receive();
  const size_t header = probe.find("probe");
  ASSERT_NE(std::string::npos, header);

  // Exactly 1023 bytes: sent whole.
  const std::string fits(1023 - header, 'a');
  // 25 + 998 bytes make 1023, and the NUL makes the datagram 1024.
  SyslogWrite(6, "%s", fits.c_str());
  std::string datagram = Receive();
  ASSERT_EQ(1024u, datagram.size());
  EXPECT_EQ(fits, datagram.substr(header, fits.size()));

  // One byte more: 1023 bytes with the marker after the header.
  std::string longer = "START" + std::string(1024 - header - 5, 'b');
  SyslogWrite(6, "%s", longer.c_str());
  datagram = Receive();
  ASSERT_EQ(1024u, datagram.size());
  EXPECT_EQ('\0', datagram[1023]);
  // The marker's 11 bytes and the 5 of START: the message loses its end, not its beginning.
  EXPECT_EQ("[truncated]START", datagram.substr(header, 16));
  // 25 - 14 leaves 11 bytes, the priority and the date. The time of day is not compared, as the
  // second may change between the two lines.
  EXPECT_EQ(probe.substr(0, header - 14), datagram.substr(0, header - 14)) << "header kept";

  // Far longer messages end the same way.
  SyslogWrite(6, "%s", std::string(5000, 'c').c_str());
  EXPECT_EQ(1024u, Receive().size());
}

TEST_F(SyslogTest, ListenerLossDropsLinesAndReconnects) {
  SyslogOpen("zel", 0, 0);
  SyslogWrite(6, "first");
  EXPECT_NE(std::string::npos, Receive().find("first"));

  Unbind();
  testing::internal::CaptureStderr();
  SyslogWrite(6, "lost");        // the send fails; the socket is closed
  SyslogWrite(6, "lost again");  // no listener: connecting fails
  const std::string fallback = testing::internal::GetCapturedStderr();
  // The simulated board shows undeliverable lines on standard error.
  EXPECT_NE(std::string::npos, fallback.find("lost again"));

  Bind();
  // The write connects again by itself; the log is not reopened.
  SyslogWrite(6, "back");
  EXPECT_NE(std::string::npos, Receive().find("back"));
}

TEST_F(SyslogTest, CopyToStandardErrorOption) {
  SyslogOpen("zel", FC_SYSLOG_PERROR, 0);
  testing::internal::CaptureStderr();
  SyslogWrite(6, "both %d", 7);
  const std::string copy = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, Receive().find("zel: both 7"));
  // The copy ends in a newline where the datagram ends in a NUL.
  EXPECT_TRUE(RegexMatch(copy, "<14>.{15} zel: both 7\n")) << copy;
}

TEST(SyslogWithoutRootTest, NeverUsesThePcsOwnSyslog) {
  platform::SetBoardRootForTests("");
  SyslogClose(true);
  SyslogOpen("zel", 0, 0);
  testing::internal::CaptureStderr();
  SyslogWrite(6, "stays here");
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("zel: stays here"));
}

// When several bits are set, the group tested first decides, not the more urgent priority: 0x03
// holds 0x02 (4) and 0x01 (2) and gives 4. Levels without a listed bit, 0x00 and 0x200, give 3.
TEST(TraceLevelToPriorityTest, FirstMatchingGroupWins) {
  const struct {
    uint32_t level;
    int priority;
  } cases[] = {{0x80, 7}, {0x40, 7}, {0x100, 7}, {0x20, 6},  {0x10, 6}, {0x08, 5}, {0x04, 5},
               {0x02, 4}, {0x01, 2}, {0x00, 3},  {0x200, 3}, {0x41, 7}, {0x12, 6}, {0x03, 4}};
  for (const auto& c : cases) EXPECT_EQ(c.priority, TraceLevelToPriority(c.level)) << std::hex << c.level;
}

}  // namespace
