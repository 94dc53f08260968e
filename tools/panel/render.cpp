/*
 * Turns a PanelSnapshot into terminal text, a PNG or the station's text dump, without reading the
 * board itself. RenderTerminal joins the lines of DisplayBlock and SideBlock, while RenderPng
 * paints its own RGB buffer. Both take LED brightness from LedLevel and dimming from IsDimmed, so
 * they agree on what is lit or grey. LEDs are matched to their labels by their index in Leds().
 */
#include "panel/render.h"

#include <algorithm>
#include <cstdio>

#include "platform/oled.h"

namespace panel {

namespace {

constexpr int kDisplayColumns = platform::kOledColumns;
constexpr int kDisplayRows = platform::kOledPages * 4;  // two pixel rows per text row
constexpr int kSideWidth = 28;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Sets a 24-bit foreground colour. With levels up to 255 the sequence has at most 19 characters,
// so it fits the buffer.
std::string Colour(int r, int g, int b) {
  char text[32];
  std::snprintf(text, sizeof text, "\x1b[38;2;%d;%d;%dm", r, g, b);
  return text;
}

const char* const kReset = "\x1b[0m";
const char* const kDimGrey = "\x1b[38;5;242m";

// Each line is meant to fill kDisplayColumns + 2 screen columns, because RenderTerminal puts the
// side block right after it without measuring.
std::vector<std::string> DisplayBlock(const PanelSnapshot& s, bool colour) {
  std::vector<std::string> lines;
  lines.push_back("\u250c" + Repeat("\u2500", kDisplayColumns) + "\u2510");
  std::vector<std::string> rows;
  if (s.haveFrame) {
    const std::string blocks = platform::SimOledHalfBlocks(s.oled);
    size_t start = 0;
    for (size_t end; (end = blocks.find('\n', start)) != std::string::npos; start = end + 1) {
      rows.push_back(blocks.substr(start, end - start));
    }
  } else {
    // Cut so that, starting at column 2, the message leaves two blanks at the right. It replaces
    // as many spaces as it has bytes, so the row keeps its length.
    std::string text = s.frameError.substr(0, kDisplayColumns - 4);
    for (int i = 0; i < kDisplayRows; ++i) {
      std::string row(kDisplayColumns, ' ');
      if (i == kDisplayRows / 2) row.replace(2, text.size(), text);
      rows.push_back(row);
    }
  }
  const bool shaded = colour && s.haveFrame && IsDimmed(s.oled);
  for (const std::string& row : rows) {
    // Grey is set and reset within each row, so neither the border nor the side block takes on the
    // colour.
    lines.push_back("\u2502" + (shaded ? kDimGrey + row + kReset : row) + "\u2502");
  }
  lines.push_back("\u2514" + Repeat("\u2500", kDisplayColumns) + "\u2518");
  return lines;
}

// Counts bytes, not screen columns, so it lines up plain ASCII labels only.
std::string Pad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::vector<std::string> SideBlock(const PanelSnapshot& s, const TerminalOptions& o) {
  std::vector<std::string> lines;
  lines.push_back("TB-330 front panel");
  // Keeps the end of a long title: of 40 bytes the last 25 remain, and with the three dots they
  // make 28.
  lines.push_back(o.title.size() > kSideWidth ? "..." + o.title.substr(o.title.size() - kSideWidth + 3) : o.title);
  lines.push_back("");
  if (s.haveFrame) {
    lines.push_back("frame " + std::to_string(s.oled.frames) + "  brightness " + std::to_string(s.oled.brightness));
    lines.push_back(std::string(s.oled.flipped ? "flipped" : "normal") + (IsDimmed(s.oled) ? ", dimmed" : ""));
  } else {
    lines.push_back("no picture yet");
    // Stands in for the flipped or normal line, so the rows below stay in place when the first
    // picture arrives.
    lines.push_back("");
  }
  lines.push_back("");
  for (size_t i = 0; i < Leds().size() && i < s.leds.size(); ++i) {
    const LedValue& led = s.leds[i];
    std::string line = Pad(Leds()[i].label, 9);
    const bool lit = led.valid && (led.rgb[0] > 0 || led.rgb[1] > 0 || led.rgb[2] > 0);
    if (!led.valid) {
      line += "?? no value";
    } else {
      const std::string swatch = lit ? "\u2588\u2588" : "\u2591\u2591";
      line += o.colour ? (lit ? Colour(LedLevel(led.rgb[0]), LedLevel(led.rgb[1]), LedLevel(led.rgb[2])) : kDimGrey) +
                             swatch + kReset
                       : (lit ? "##" : "..");
      line += " " + std::to_string(led.rgb[0]) + "," + std::to_string(led.rgb[1]) + "," + std::to_string(led.rgb[2]);
    }
    lines.push_back(line);
  }
  lines.push_back(Pad("haptic", 9) + (s.haptic < 0 ? "?" : s.haptic ? "ON" : "off"));
  lines.push_back(Pad("USB", 9) + UsbWords(s.usb));
  lines.push_back("");
  std::string held;
  for (const std::string& label : o.held) held += (held.empty() ? "" : ", ") + label;
  lines.push_back("held: " + (held.empty() ? std::string("-") : held));
  lines.push_back("");
  const std::string keys = KeyMapText();
  size_t start = 0;
  // Only text that ends in a newline becomes a line, so the last line of KeyMapText needs its
  // newline too.
  for (size_t end; (end = keys.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(keys.substr(start, end - start));
  }
  return lines;
}

}  // namespace

// Spreads 0 to 15 over 0 to 255: 8 gives 136 and 15 gives 255. Larger values stay at 255 and
// negative ones become 0.
int LedLevel(int value) { return std::max(0, std::min(255, value * 17)); }

std::string KeyMapText() {
  return "keys (Shift+key: hold/let go)\n"
         " q talk A     p talk B\n"
         " a call A     l call B\n"
         " z x enc A    , . enc B\n"
         "   (Z X  < >: 5 steps)\n"
         " m menu       o option\n"
         " u prog up    d prog down\n"
         " * PNG snap   Ctrl-C quit\n";
}

std::string RenderTerminal(const PanelSnapshot& snapshot, const TerminalOptions& options) {
  const std::vector<std::string> left = DisplayBlock(snapshot, options.colour);
  const std::vector<std::string> right = SideBlock(snapshot, options);
  std::string out;
  // Side by side needs the display, its two borders, a gap of two and the side block: 128 + 2 + 2
  // + 28 = 160 columns. Narrower terminals get the blocks one below the other.
  if (options.columns >= kDisplayColumns + 2 + 2 + kSideWidth) {
    const size_t rows = std::max(left.size(), right.size());
    for (size_t i = 0; i < rows; ++i) {
      std::string line = i < left.size() ? left[i] : std::string(kDisplayColumns + 2, ' ');
      if (i < right.size() && !right[i].empty()) line += "  " + right[i];
      out += line + "\n";
    }
  } else {
    for (const std::string& line : left) out += line + "\n";
    for (const std::string& line : right) out += line + "\n";
  }
  out += options.status + "\n";
  return out;
}

std::string RenderPng(const PanelSnapshot& s) {
  // Starts out black, so only lit pixels and the strip have to be painted.
  std::string rgb(static_cast<size_t>(kPngWidth) * kPngHeight * 3, '\0');
  // Does no range check; callers must keep x below kPngWidth and y below kPngHeight.
  auto put = [&rgb](int x, int y, int r, int g, int b) {
    const size_t at = (static_cast<size_t>(y) * kPngWidth + x) * 3;
    rgb[at] = static_cast<char>(r);
    rgb[at + 1] = static_cast<char>(g);
    rgb[at + 2] = static_cast<char>(b);
  };
  auto fill = [&put](int x0, int y0, int w, int h, int r, int g, int b) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) put(x, y, r, g, b);
    }
  };
  const int litLevel = s.haveFrame && IsDimmed(s.oled) ? 96 : 255;
  if (s.haveFrame) {
    const int width = platform::kOledColumns;
    const int height = platform::kOledPages * 8;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // As seen: the device turns the picture while flipped.
        const int rx = s.oled.flipped ? width - 1 - x : x;
        const int ry = s.oled.flipped ? height - 1 - y : y;
        // Each RAM byte holds eight pixels one above the other, the lowest bit on top: row 13 is
        // bit 5 of page 1. A set bit becomes a 4 x 4 block.
        if ((s.oled.ram[ry >> 3][rx] >> (ry & 7)) & 1) fill(x * 4, y * 4, 4, 4, litLevel, litLevel, litLevel);
      }
    }
  }
  fill(0, 256, kPngWidth, 64, 24, 24, 24);
  // Slots 0 to 5 are the LEDs, 6 is the haptic motor and 7 the USB flasher.
  for (size_t slot = 0; slot < 8; ++slot) {
    int r = 0, g = 0, b = 0;
    if (slot < Leds().size()) {
      if (slot < s.leds.size() && s.leds[slot].valid) {
        r = LedLevel(s.leds[slot].rgb[0]);
        g = LedLevel(s.leds[slot].rgb[1]);
        b = LedLevel(s.leds[slot].rgb[2]);
      } else {
        r = 255, b = 255;  // magenta: no value to show
      }
    } else if (slot == Leds().size()) {
      // An unknown haptic value (-1) stays black, the same as off.
      if (s.haptic > 0) r = g = b = 255;
    } else if (s.usb == "1") {
      r = g = b = 255;
    } else if (s.usb == "11" || s.usb == "12" || s.usb == "13") {
      // The three blink values share one amber; the picture does not tell A from B.
      r = 255, g = 176;
    } else if (!s.usb.empty() && s.usb != "0") {
      r = 255, b = 255;
    }
    // The last slot starts at 7 * 64 + 12 = 460 and its frame ends at 501, inside the 512 pixels.
    const int x = static_cast<int>(slot) * 64 + 12;
    fill(x - 2, 266, 44, 44, 80, 80, 80);  // frame, so a dark LED still shows where it is
    fill(x, 268, 40, 40, r, g, b);
  }
  return platform::EncodeSimPng(kPngWidth, kPngHeight, true, rgb);
}

// Without a frame the result is empty, so main tests haveFrame first and prints the reason
// instead.
std::string RenderDump(const PanelSnapshot& snapshot) {
  return snapshot.haveFrame ? platform::OledTextDump(snapshot.oled.ram) : std::string();
}

}  // namespace panel
