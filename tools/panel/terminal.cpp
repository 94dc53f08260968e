/*
 * Runs the panel interactively: typed keys become writes to the board, and snapshots of the board
 * are drawn about every 50 ms. RunInteractive installs the signal handlers, makes the terminal raw
 * and hands over to LivePanel::Run, a loop that releases due taps, draws and then sleeps in poll.
 * The stop and resize handlers only set flags which that loop reads; the crash handler restores
 * the terminal itself. The old settings must be saved before the terminal is changed, because
 * RestoreTerminal writes g_saved back.
 */
#include "panel/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <vector>

#include "panel/board.h"
#include "panel/render.h"
#include "panel/script.h"

namespace panel {

namespace {

constexpr int kRefreshMs = 50;

struct termios g_saved;
// Set once g_saved is valid and the terminal is about to change. Until then RestoreTerminal does
// nothing, so an early crash cannot apply empty settings.
volatile sig_atomic_t g_termiosSaved = 0;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resized = 0;

// Switches to the alternate screen, hides the cursor and clears. kLeave resets the colours, shows
// the cursor and goes back, so the user's earlier screen reappears.
const char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
const char kLeave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// Async-signal-safe: only tcsetattr and write.
void RestoreTerminal() {
  if (g_termiosSaved) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    ssize_t ignored = ::write(STDOUT_FILENO, kLeave, sizeof kLeave - 1);
    (void)ignored;
    // A second call then does nothing.
    g_termiosSaved = 0;
  }
}

void OnStop(int) { g_stop = 1; }
void OnResize(int) { g_resized = 1; }
// The default action is put back and the signal raised again, so the process still dies of the
// original signal and its parent sees that.
void OnCrash(int sig) {
  RestoreTerminal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The steady clock keeps taps and refreshes on time when the wall clock is set.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct TerminalSize {
  int columns = 160;
  int rows = 40;
};

TerminalSize GetTerminalSize() {
  TerminalSize t;
  struct winsize size;
  // If the size cannot be read or is reported as 0, the defaults of 160 x 40 stay.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    t.columns = size.ws_col;
    t.rows = size.ws_row;
  }
  return t;
}

// The line cut to the columns a terminal shows (every character drawn here
// is one column wide; escape sequences take none), so that a small terminal
// does not wrap and scroll the panel.
std::string FitLine(const std::string& line, int columns) {
  std::string out;
  int used = 0;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      const size_t end = line.find('m', i);
      if (end == std::string::npos) break;
      // Escape sequences are copied even beyond the last visible column, so a colour reset behind
      // the cut still takes effect.
      out.append(line, i, end + 1 - i);
      i = end + 1;
      continue;
    }
    size_t length = 1;
    // The lead byte of a UTF-8 character tells its length. A half block is three bytes starting
    // with 0xe2, and it must be copied or dropped as a whole and count as one column.
    const unsigned char lead = static_cast<unsigned char>(line[i]);
    if (lead >= 0xf0)
      length = 4;
    else if (lead >= 0xe0)
      length = 3;
    else if (lead >= 0xc0)
      length = 2;
    if (used < columns) {
      out.append(line, i, length);
      ++used;
    }
    i += length;
  }
  return out;
}

class LivePanel {
 public:
  explicit LivePanel(std::string title) : m_title(std::move(title)) {}

  int Run() {
    int64_t nextRefresh = 0;
    while (!g_stop) {
      const int64_t now = NowMs();
      // The map is ordered by due time, so the loop can stop at the first release that still lies
      // ahead.
      for (auto it = m_releases.begin(); it != m_releases.end() && it->first <= now;) {
        Write(it->second, false, "");
        it = m_releases.erase(it);
      }
      if (now >= nextRefresh || g_resized) {
        // Without this Draw would find the text unchanged and skip the redraw.
        if (g_resized) m_drawn.clear();  // the old picture no longer fits
        g_resized = 0;
        Draw();
        nextRefresh = now + kRefreshMs;
      }
      int64_t wait = nextRefresh - NowMs();
      // Sleep until the next refresh or the next release, whichever comes first, so that a tap is
      // not stretched to the next refresh.
      if (!m_releases.empty()) wait = std::min<int64_t>(wait, m_releases.begin()->first - NowMs());
      struct pollfd in = {STDIN_FILENO, POLLIN, 0};
      // A time that has already passed gives a negative wait, which poll would take as no time
      // limit; hence the 0.
      const int ready = ::poll(&in, 1, static_cast<int>(std::max<int64_t>(0, wait)));
      // EINTR means that a signal came in, and the loop goes round to look at g_stop and
      // g_resized.
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        char bytes[64];
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (n <= 0) break;  // the terminal went away
        for (ssize_t i = 0; i < n && !g_stop; ++i) OnByte(bytes[i]);
        // Makes the next round draw at once, so a key stroke shows without waiting for the
        // refresh.
        nextRefresh = 0;
      }
    }
    // Nothing stays pressed on the station once the panel is gone.
    for (const PanelKey* key : m_held) Write(key, false, "");
    // Taps still waiting for their release are let go early here.
    for (const auto& release : m_releases) Write(release.second, false, "");
    return kExitOk;
  }

 private:
  void OnByte(char c) {
    if (c == 3 || c == 4) {  // Ctrl-C, Ctrl-D (the terminal is raw)
      g_stop = 1;
      return;
    }
    if (c == '*') {
      Snap();
      return;
    }
    for (const PanelKey& key : Keys()) {
      if (c == key.tapKey) {
        // The release is queued only if the press was written. The queue and m_held keep pointers
        // to the keys, so Keys() has to hand out the same objects on each call.
        if (Write(&key, true, std::string("tap ") + key.label)) m_releases.emplace(NowMs() + kDefaultTapMs, &key);
        return;
      }
      if (c == key.holdKey) {
        // The hold key toggles. m_held changes only after a successful write, so after an error
        // the next stroke tries the same action again.
        const bool held = m_held.count(&key) != 0;
        if (Write(&key, !held, std::string(held ? "let go " : "hold ") + key.label)) {
          if (held)
            m_held.erase(&key);
          else
            m_held.insert(&key);
        }
        return;
      }
    }
    for (const PanelEncoder& encoder : Encoders()) {
      const int steps = c == encoder.downKey       ? -1
                        : c == encoder.upKey       ? 1
                        : c == encoder.fastDownKey ? -kFastSteps
                        : c == encoder.fastUpKey   ? kFastSteps
                                                   : 0;
      // 0 means that the character does not belong to this encoder.
      if (steps == 0) continue;
      std::string error;
      m_status = WriteTurn(encoder.code, steps, &error)
                     ? std::string("turn ") + encoder.label + " " + (steps > 0 ? "+" : "") + std::to_string(steps)
                     : error;
      return;
    }
  }

  bool Write(const PanelKey* key, bool pressed, const std::string& what) {
    std::string error;
    const bool ok = WriteKey(key->code, pressed, &error);
    // Releases pass an empty what, which leaves the last status standing unless the write fails.
    if (!what.empty() || !ok) m_status = ok ? what : error;
    return ok;
  }

  void Snap() {
    char name[64];
    const std::time_t now = std::time(nullptr);
    // The name has a resolution of one second, so a second picture within the same second replaces
    // the first. The file goes to the current directory.
    std::strftime(name, sizeof name, "panel-%Y%m%d-%H%M%S.png", std::localtime(&now));
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    const std::string png = RenderPng(ReadSnapshot());
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    m_status = out.flush() ? std::string("wrote ") + name : std::string("cannot write ") + name;
  }

  void Draw() {
    const TerminalSize size = GetTerminalSize();
    TerminalOptions options;
    options.columns = size.columns;
    options.title = m_title;
    options.status = m_status;
    for (const PanelKey& key : Keys()) {
      if (m_held.count(&key)) options.held.push_back(key.label);
    }
    const std::string text = RenderTerminal(ReadSnapshot(), options);
    // An unchanged picture is not sent again, which avoids flicker and needless output.
    if (text == m_drawn) return;
    m_drawn = text;
    // Home, each line cut to the width and cleared to its end, the rest of
    // the screen cleared; the status line stays on the last row.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    // With 30 lines on 24 rows the first 23 are kept and the last line, the status, takes row 24.
    if (static_cast<int>(lines.size()) > size.rows && size.rows > 1) {
      const std::string status = lines.back();
      lines.resize(static_cast<size_t>(size.rows - 1));
      lines.push_back(status);
    }
    std::string out = "\x1b[H";
    for (size_t i = 0; i < lines.size(); ++i) {
      // The colours are reset before the rest of the row is cleared, so a cut line does not bleed
      // to the edge. The last line gets no line end, since one on the bottom row would scroll the
      // panel.
      out += FitLine(lines[i], size.columns) + "\x1b[0m\x1b[K" + (i + 1 < lines.size() ? "\r\n" : "");
    }
    out += "\x1b[J";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }

  std::string m_title;
  std::string m_status = "ready";
  std::string m_drawn;
  std::set<const PanelKey*> m_held;
  std::multimap<int64_t, const PanelKey*> m_releases;
};

}  // namespace

int RunInteractive(const std::string& title) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    std::cerr << "panel: the live panel needs a terminal; use --dump, --png or --script\n";
    return kExitUsage;
  }
  if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) {
    std::cerr << "panel: cannot read the terminal settings\n";
    return kExitUsage;
  }
  struct sigaction stop = {};
  stop.sa_handler = OnStop;
  // No flags and an empty mask; the resize and crash actions below are copies that differ only in
  // the handler.
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &stop, nullptr);
  struct sigaction resize = stop;
  resize.sa_handler = OnResize;
  ::sigaction(SIGWINCH, &resize, nullptr);
  struct sigaction crash = stop;
  crash.sa_handler = OnCrash;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &crash, nullptr);

  struct termios raw = g_saved;
  // Without ICANON and ECHO each key arrives at once and unseen. Without ISIG Ctrl-C arrives as
  // byte 3, which OnByte handles.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  // Frees Ctrl-S and Ctrl-Q from flow control and lets Enter arrive as '\r'.
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_termiosSaved = 1;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
  std::fwrite(kEnter, 1, sizeof kEnter - 1, stdout);
  std::fflush(stdout);

  const int rc = LivePanel(title).Run();
  RestoreTerminal();
  return rc;
}

}  // namespace panel
