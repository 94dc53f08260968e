/*
 * Turns script text into a list of steps and carries them out on the board one after the other.
 * ParseScript feeds each line to ParseLine, which appends at most one checked step; LoadGoldens
 * then puts the golden pictures into the text of the expect-screen steps; RunScript only reads the
 * finished list. LoadGoldens has to come between the other two, because RunScript compares the
 * display with step.text and opens no golden itself. The expects share WaitFor, which polls fresh
 * snapshots or files until they match or the time runs out.
 */
#include "panel/script.h"

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>

#include "panel/render.h"
#include "platform/clock.h"

namespace panel {

namespace {

// Pause between two checks of an expect, 20 ms. A match may be noticed that much late, and a
// time-out may overrun by about as much.
constexpr int64_t kPollMicros = 20000;

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Strict decimal parse: an optional sign, then digits only, with low and high both allowed. On
// failure *out is left as it was.
bool ParseInt(const std::string& text, int low, int high, int* out) {
  // Nine characters at most, sign included, keep n at or below 999999999. That fits even a 32-bit
  // long, so the loop below cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  // A sign with no digit after it is not a number.
  if (i == text.size()) return false;
  long n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
  }
  if (text[0] == '-') n = -n;
  if (n < low || n > high) return false;
  *out = static_cast<int>(n);
  return true;
}

// Builds the list for the error message from Keys() itself, so the message follows the key table.
std::string KeyNames() {
  std::string names;
  for (const PanelKey& k : Keys()) names += std::string(names.empty() ? "" : ", ") + k.name;
  return names;
}

// Everything after the first n words of a line, leading blanks skipped.
std::string RestAfterWords(const std::string& line, int n) {
  // Each round skips blanks and then one word, which leaves at on the blank behind that word. For
  // "expect-file /a  b  c" and n = 2 it stops behind "/a", and the result is "b  c" with its inner
  // blanks kept.
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = line.find_first_not_of(" \t", at);
    at = line.find_first_of(" \t", at);
    // The line ends with or before the nth word, so no text follows it.
    if (at == std::string::npos) return "";
  }
  at = line.find_first_not_of(" \t", at);
  return at == std::string::npos ? "" : line.substr(at);
}

// Appends one step for a good line and nothing for a blank or comment line; a bad line returns
// false with *why set. The step is pushed only after its checks have passed, so the list holds no
// half-filled step. Within a branch the checks are joined with ||, so the first one that fails
// gives the reason.
bool ParseLine(const std::string& raw, int number, std::vector<ScriptStep>* steps, std::string* why) {
  std::string line = raw;
  // With CRLF line ends the '\r' would otherwise end up in the text of expect-file and
  // expect-line, which is cut from line and not from the words.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::vector<std::string> w = Words(line);
  if (w.empty() || w[0][0] == '#') return true;  // blank (any white space) or a comment
  const std::string& verb = w[0];
  const size_t n = w.size();
  ScriptStep step;
  step.line = number;
  // A missing word and an unknown name both leave step.key null and give the same message.
  auto key = [&](size_t i) {
    step.key = i < n ? FindKey(w[i]) : nullptr;
    if (!step.key) *why = "a key is needed (" + KeyNames() + ")";
    return step.key != nullptr;
  };
  // fallback is the time used when word i is missing, and a negative one makes the word
  // compulsory: "tap KEY" takes kDefaultTapMs, while "hold KEY" is refused.
  auto ms = [&](size_t i, int fallback, int* out) {
    if (i >= n) {
      if (fallback >= 0)
        *out = fallback;
      else
        *why = "a time in ms is needed";
      return fallback >= 0;
    }
    if (!ParseInt(w[i], 0, kMaxStepMs, out)) {
      *why = "bad time in ms: " + w[i];
      return false;
    }
    return true;
  };
  // The verb counts too, so "tap KEY 80" is three words.
  auto count = [&](size_t most) {
    if (n > most) *why = "too many words";
    return n <= most;
  };
  if (verb == "press" || verb == "release") {
    step.kind = verb == "press" ? ScriptStep::kPress : ScriptStep::kRelease;
    if (!key(1) || !count(2)) return false;
  } else if (verb == "tap") {
    step.kind = ScriptStep::kTap;
    if (!key(1) || !ms(2, kDefaultTapMs, &step.ms) || !count(3)) return false;
  } else if (verb == "hold") {
    step.kind = ScriptStep::kHold;
    if (!key(1) || !ms(2, -1, &step.ms) || !count(3)) return false;
  } else if (verb == "turn") {
    step.kind = ScriptStep::kTurn;
    step.encoder = n > 1 ? FindEncoder(w[1]) : nullptr;
    if (!step.encoder) {
      *why = "an encoder is needed (enc-a, enc-b)";
      return false;
    }
    // A turn by 0 lies inside the range that ParseInt accepts, so it needs its own test.
    if (n < 3 || !ParseInt(w[2], -1000, 1000, &step.steps) || step.steps == 0) {
      *why = "a step count is needed (-1000 to 1000, not 0)";
      return false;
    }
    if (!count(3)) return false;
  } else if (verb == "wait") {
    step.kind = ScriptStep::kWait;
    if (!ms(1, -1, &step.ms) || !count(2)) return false;
  } else if (verb == "expect-screen") {
    step.kind = ScriptStep::kExpectScreen;
    if (n < 2) {
      *why = "a golden dump file is needed";
      return false;
    }
    step.path = w[1];
    if (!ms(2, kDefaultScreenTimeoutMs, &step.ms) || !count(3)) return false;
  } else if (verb == "expect-led") {
    step.kind = ScriptStep::kExpectLed;
    step.led = n > 1 ? FindLed(w[1]) : -1;
    if (step.led < 0) {
      *why = "a LED is needed (talk-a, talk-b, call-a, call-b, menu, option)";
      return false;
    }
    // The colour has to be one word, split here at the commas. "255,0,16" gives three parts, while
    // "255, 0, 16" leaves only "255," in w[2] and is refused.
    std::vector<std::string> parts;
    if (n > 2) {
      std::istringstream in(w[2]);
      for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    }
    if (parts.size() != 3 || !ParseInt(parts[0], 0, 255, &step.rgb[0]) || !ParseInt(parts[1], 0, 255, &step.rgb[1]) ||
        !ParseInt(parts[2], 0, 255, &step.rgb[2])) {
      *why = "a colour r,g,b is needed (each 0 to 255)";
      return false;
    }
    step.ms = kDefaultExpectTimeoutMs;
    if (!count(3)) return false;
  } else if (verb == "expect-file" || verb == "expect-line") {
    step.kind = verb == "expect-file" ? ScriptStep::kExpectFile : ScriptStep::kExpectLine;
    if (n < 2 || w[1][0] != '/') {
      *why = "an absolute board path is needed";
      return false;
    }
    step.path = w[1];
    // The text runs to the end of the line, blanks included, so there is no count() check in this
    // branch. Without any text it is "", which matches an empty file or an empty line.
    step.text = RestAfterWords(line, 2);
    step.ms = step.kind == ScriptStep::kExpectFile ? kDefaultExpectTimeoutMs : kDefaultLineTimeoutMs;
  } else if (verb == "snap") {
    step.kind = ScriptStep::kSnap;
    if (n != 2) {
      *why = "one file name is needed";
      return false;
    }
    step.path = w[1];
  } else {
    *why = "unknown step \"" + verb + "\"";
    return false;
  }
  steps->push_back(step);
  return true;
}

// An absolute name or an empty dir leaves the name as it is. Both "out" and "out/" with "a.png"
// give "out/a.png".
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (name.empty() || name[0] == '/' || dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The stream is flushed before it is tested, so that an error such as a full disk shows here. A
// failed open also gives false, because the stream stays in its failed state.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// Without a slash npos + 1 wraps to 0 and the whole path is the base. "goldens/menu.txt" gives
// "menu", "a.b.txt" gives "a.b", and ".rc" stays whole because its only dot comes first.
std::string Stem(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// The text of a value or plain file as a script names it: up to the first
// NUL, one trailing line end dropped.
std::string FileText(const std::string& bytes) {
  std::string text = bytes.substr(0, bytes.find('\0'));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Polls until check() holds or the time-out passes (always checks once).
template <class Check>
bool WaitFor(int timeoutMs, Check check) {
  platform::Clock& clock = platform::GetClock();
  // The product needs 64 bits: the longest step, 3600000 ms, is 3600000000 microseconds, too much
  // for a 32-bit int.
  const int64_t deadline = clock.NowMicros() + static_cast<int64_t>(timeoutMs) * 1000;
  for (;;) {
    if (check()) return true;
    // The deadline is tested after the check, so a time-out of 0 still checks once and a condition
    // met during the last sleep still counts.
    if (clock.NowMicros() >= deadline) return false;
    clock.SleepMicros(kPollMicros);
  }
}

std::string At(const ScriptContext& c, const ScriptStep& s) { return c.name + ":" + std::to_string(s.line) + ": "; }

}  // namespace

// Stops at the first bad line and leaves the good steps before it in the list, so a caller must
// not run the list after false. Blank and comment lines are counted, which keeps the number equal
// to the line in an editor.
bool ParseScript(const std::string& text, std::vector<ScriptStep>* steps, std::string* error) {
  steps->clear();
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::string why;
    if (!ParseLine(line, number, steps, &why)) {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

// Rows must come in order, each with its own head from "C 0:" to "C63:" and then at most 128
// characters, '#' or blank. Short rows are padded, so each row of the result is 4 + 128 + 1 = 133
// characters and two dumps can be compared with ==. *normal is written only on success.
bool NormaliseDump(const std::string& text, std::string* normal) {
  std::istringstream in(text);
  std::string out;
  int y = 0;
  for (std::string line; std::getline(in, line); ++y) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    char head[8];
    std::snprintf(head, sizeof head, "C%2d:", y);
    // A line shorter than its head fails the compare, so the substr(4) below cannot start past the
    // end.
    if (y >= 64 || line.compare(0, 4, head) != 0 || line.size() > 4 + 128) return false;
    const std::string pixels = line.substr(4);
    if (pixels.find_first_not_of("# ") != std::string::npos) return false;
    out += head + pixels + std::string(128 - pixels.size(), ' ') + "\n";
  }
  if (y != 64) return false;
  *normal = out;
  return true;
}

// Stores each golden in the normalised form into which RunScript also brings the live dump. When
// this runs first, a missing or malformed golden is reported before any key is pressed.
bool LoadGoldens(std::vector<ScriptStep>* steps, const ScriptContext& context, std::string* error) {
  for (ScriptStep& step : *steps) {
    if (step.kind != ScriptStep::kExpectScreen) continue;
    const std::string path = JoinPath(context.baseDir, step.path);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || !NormaliseDump(text.str(), &step.text)) {
      if (error) *error = At(context, step) + path + " is no readable 64-line display dump";
      return false;
    }
  }
  return true;
}

// A case breaks when its step held, or logs what was seen and returns kExitFailed. A failed write
// leaves written false and error filled, which the test after the switch turns into kExitBoard.
// key, encoder and led are used unchecked, because ParseLine refuses a step that lacks the one it
// needs.
int RunScript(const std::vector<ScriptStep>& steps, const ScriptContext& context, std::ostream& log) {
  platform::Clock& clock = platform::GetClock();
  for (const ScriptStep& step : steps) {
    std::string error;
    bool written = true;
    switch (step.kind) {
      case ScriptStep::kPress:
      case ScriptStep::kRelease:
        written = WriteKey(step.key->code, step.kind == ScriptStep::kPress, &error);
        break;
      case ScriptStep::kTap:
      case ScriptStep::kHold:
        written = WriteKey(step.key->code, true, &error);
        // If the press could not be written there is nothing to release, and the step ends without
        // waiting.
        if (written) {
          clock.SleepMicros(static_cast<int64_t>(step.ms) * 1000);
          written = WriteKey(step.key->code, false, &error);
        }
        break;
      case ScriptStep::kTurn:
        written = WriteTurn(step.encoder->code, step.steps, &error);
        break;
      case ScriptStep::kWait:
        clock.SleepMicros(static_cast<int64_t>(step.ms) * 1000);
        break;
      case ScriptStep::kExpectScreen: {
        PanelSnapshot seen;
        std::string dump;
        // The snapshot is kept outside the lambda, so the message and the saved files show the
        // very picture that failed to match last, not a later one.
        const bool ok = WaitFor(step.ms, [&] {
          seen = ReadSnapshot();
          return seen.haveFrame && NormaliseDump(RenderDump(seen), &dump) && dump == step.text;
        });
        if (ok) break;
        // The golden "goldens/menu.txt" leads to "menu.actual.txt" and "menu.actual.png" in
        // outDir, names that differ from the golden's own.
        const std::string stem = JoinPath(context.outDir, Stem(step.path) + ".actual");
        log << At(context, step) << "expect-screen " << step.path << ": the display did not match within " << step.ms
            << " ms";
        if (!seen.haveFrame) {
          log << " (" << seen.frameError << ")\n";
          return kExitFailed;
        }
        log << " (frame " << seen.oled.frames << ")";
        const bool saved = WriteFile(stem + ".txt", RenderDump(seen)) && WriteFile(stem + ".png", RenderPng(seen));
        log << (saved ? "; the display is in " + stem + ".txt and " + stem + ".png" : "; cannot save it to " + stem)
            << "\n";
        return kExitFailed;
      }
      case ScriptStep::kExpectLed: {
        LedValue seen;
        // A LED without a valid value counts as not matching yet, so the wait goes on.
        const bool ok = WaitFor(step.ms, [&] {
          PanelSnapshot s = ReadSnapshot();
          seen = s.leds[static_cast<size_t>(step.led)];
          return seen.valid && seen.rgb[0] == step.rgb[0] && seen.rgb[1] == step.rgb[1] && seen.rgb[2] == step.rgb[2];
        });
        if (ok) break;
        log << At(context, step) << "expect-led " << Leds()[static_cast<size_t>(step.led)].name << ": wanted "
            << step.rgb[0] << "," << step.rgb[1] << "," << step.rgb[2] << ", the LED shows "
            << (seen.valid ? std::to_string(seen.rgb[0]) + "," + std::to_string(seen.rgb[1]) + "," +
                                 std::to_string(seen.rgb[2])
                           : std::string("no value"))
            << "\n";
        return kExitFailed;
      }
      case ScriptStep::kExpectLine: {
        bool present = false;
        // The file is read again in each round, since it may appear or grow during the wait. A
        // line must equal the text as a whole; containing it is not enough.
        const bool ok = WaitFor(step.ms, [&] {
          std::string bytes;
          present = ReadBoardFile(step.path, &bytes);
          std::istringstream lines(bytes);
          for (std::string each; std::getline(lines, each);) {
            if (each == step.text) return true;
          }
          return false;
        });
        if (ok) break;
        log << At(context, step) << "expect-line " << step.path << ": no line \"" << step.text << "\""
            << (present ? std::string() : std::string(" (no such file in the board root)")) << "\n";
        return kExitFailed;
      }
      case ScriptStep::kExpectFile: {
        // Both keep the result of the last read, so the message can tell a missing file from one
        // with the wrong content.
        std::string text;
        bool present = false;
        const bool ok = WaitFor(step.ms, [&] {
          std::string bytes;
          present = ReadBoardFile(step.path, &bytes);
          text = FileText(bytes);
          return present && text == step.text;
        });
        if (ok) break;
        log << At(context, step) << "expect-file " << step.path << ": wanted \"" << step.text << "\", "
            << (present ? "the file holds \"" + text + "\"" : std::string("no such file in the board root")) << "\n";
        return kExitFailed;
      }
      case ScriptStep::kSnap: {
        const std::string path = JoinPath(context.outDir, step.path);
        const PanelSnapshot seen = ReadSnapshot();
        // The ending alone picks the format: "a.txt" gives the text dump, other names a PNG. Only
        // the dump needs a frame; the PNG is written without one as well.
        const bool dump = step.path.size() > 4 && step.path.compare(step.path.size() - 4, 4, ".txt") == 0;
        if (dump && !seen.haveFrame) {
          log << At(context, step) << "snap " << path << ": " << seen.frameError << "\n";
          return kExitFailed;
        }
        if (!WriteFile(path, dump ? RenderDump(seen) : RenderPng(seen))) {
          log << At(context, step) << "snap: cannot write " << path << "\n";
          return kExitFailed;
        }
        break;
      }
    }
    if (!written) {
      log << At(context, step) << error << "\n";
      return kExitBoard;
    }
  }
  return kExitOk;
}

}  // namespace panel
