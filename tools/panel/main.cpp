// panel: the front panel of a simulated station, for a terminal, scripts
// and snapshots. It works on a board root through its files only.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "panel/board.h"
#include "panel/render.h"
#include "panel/script.h"
#include "panel/terminal.h"
#include "platform/paths.h"

namespace {

// Goes to standard output for --help and to standard error after a bad argument. The numbers are
// plain text: the 150 ms tap repeats kDefaultTapMs, for one, so a changed constant needs a change
// here too. The key map comes from KeyMapText and follows by itself.
void Usage(std::ostream& out) {
  out << "usage: panel [--root DIR] [--dump] [--png FILE] [--script FILE [--out DIR]]\n"
         "\n"
         "The front panel of the simulated station on the board root DIR (default:\n"
         "$ZEL_ROOT; a root made by tools/sim/mkroot, with its .zel-sim-root marker).\n"
         "It reads the display from <root>/run/oled0.pbm and .state, the key LEDs,\n"
         "haptic motor and USB flasher from <root>/sys/class/twios/, and presses keys\n"
         "by writing 16-byte input records (and a sync record each) into the FIFO\n"
         "<root>/dev/input/event0. It opens nothing outside the root.\n"
         "\n"
         "Without --dump, --png or --script it shows the panel live in the terminal:\n"
         "the display in half blocks (turned while flipped, grey while dimmed) with\n"
         "the LEDs, haptic motor and USB flasher beside it. A key taps (press, 150 ms,\n"
         "release); Shift with it holds the key until pressed again (latching talk,\n"
         "the 5 s menu hold).\n"
         "\n"
      << panel::KeyMapText()
      << "\n"
         "  --dump         print the display as the station's 64-line text dump\n"
         "  --png FILE     write the display 4x over a strip of the LEDs, haptic\n"
         "                 motor and USB flasher (512 x 320)\n"
         "  --script FILE  run the steps of FILE, one a line ('#' comments):\n"
         "                   press KEY | release KEY | tap KEY [ms] | hold KEY ms\n"
         "                   turn ENC steps | wait ms | snap FILE (.txt: the dump)\n"
         "                   expect-screen GOLDEN [timeout-ms]   (default 2000)\n"
         "                   expect-led LED r,g,b | expect-file PATH TEXT\n"
         "                   expect-line PATH TEXT   (a line of the file; up to 10 s)\n"
         "                 KEY: talk-a talk-b call-a call-b menu option program-up\n"
         "                 program-down; ENC: enc-a enc-b; LED: talk-a talk-b call-a\n"
         "                 call-b menu option. expect-led and expect-file wait up to\n"
         "                 1000 ms; a file's text ends at its first NUL. GOLDEN is a\n"
         "                 dump (as --dump prints) relative to the script's folder;\n"
         "                 when it does not match in time the display is saved as\n"
         "                 <out>/<golden name>.actual.txt and .png.\n"
         "  --out DIR      where snaps and failed displays go (default: .)\n"
         "\n"
         "Exit status: 0 every step held; 1 a step did not hold; 2 bad usage or\n"
         "script; 3 no board root, or the station does not read its input.\n";
}

}  // namespace

// Runs in a fixed order: arguments, board root, script, then PNG and dump. The live panel starts
// only when none of the three outputs was asked for. Each failure returns its own exit status,
// which calling scripts can tell apart as the usage text lists.
int main(int argc, char** argv) {
  // An empty string stands for an option that was not given, so --script with an empty argument
  // acts as if it were absent.
  std::string root, png, script, out = ".";
  bool dump = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it. It runs inside the conditions below, after the
    // option name has matched, which is why their branch is empty. With no argument left it
    // returns false, and the option falls through to the bad argument case.
    auto value = [&](std::string* target) {
      if (i + 1 >= argc) return false;
      *target = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return panel::kExitOk;
    } else if (arg == "--dump") {
      dump = true;
    } else if ((arg == "--root" && value(&root)) || (arg == "--png" && value(&png)) ||
               (arg == "--script" && value(&script)) || (arg == "--out" && value(&out))) {
    } else {
      std::cerr << "panel: bad argument " << arg << "\n";
      Usage(std::cerr);
      return panel::kExitUsage;
    }
  }

  std::string error;
  if (!panel::OpenBoardRoot(root, &error)) {
    std::cerr << "panel: " << error << "\n";
    return panel::kExitBoard;
  }

  if (!script.empty()) {
    std::ifstream in(script, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that did not open leaves the fail bit on in. An empty file sets it only on text, so
    // an empty script gets past this test.
    if (!in) {
      std::cerr << "panel: cannot read " << script << "\n";
      return panel::kExitUsage;
    }
    std::vector<panel::ScriptStep> steps;
    panel::ScriptContext context;
    context.name = script;
    const size_t slash = script.find_last_of('/');
    // The slash is kept: "tests/a.txt" gives "tests/" and "/a.txt" gives "/".
    context.baseDir = slash == std::string::npos ? "." : script.substr(0, slash + 1);
    context.outDir = out;
    // Parsing and LoadGoldens both come before RunScript, so a script that either of them rejects
    // ends as bad usage without a single step having run.
    if (!panel::ParseScript(text.str(), &steps, &error)) {
      std::cerr << script << ": " << error << "\n";
      return panel::kExitUsage;
    }
    if (!panel::LoadGoldens(&steps, context, &error)) {
      std::cerr << error << "\n";
      return panel::kExitUsage;
    }
    const int rc = panel::RunScript(steps, context, std::cerr);
    // A failed script ends here even when --png or --dump was given. After a good one they go on
    // to show the panel as the last step left it.
    if (rc != panel::kExitOk || (png.empty() && !dump)) return rc;
  }

  if (dump || !png.empty()) {
    // One snapshot serves both outputs, so the PNG and the dump show the same moment.
    const panel::PanelSnapshot snapshot = panel::ReadSnapshot();
    if (!png.empty()) {
      std::ofstream file(png, std::ios::binary | std::ios::trunc);
      const std::string bytes = panel::RenderPng(snapshot);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // The flush pushes buffered bytes out while the result can still be tested; an error in the
      // destructor would go unseen. A failed open or write shows up here too.
      if (!file.flush()) {
        std::cerr << "panel: cannot write " << png << "\n";
        return panel::kExitFailed;
      }
    }
    if (dump) {
      // Only the dump needs a picture. With both options and no frame, the PNG has already been
      // written when this returns kExitFailed.
      if (!snapshot.haveFrame) {
        std::cerr << "panel: " << snapshot.frameError << "\n";
        return panel::kExitFailed;
      }
      std::cout << panel::RenderDump(snapshot);
    }
    return panel::kExitOk;
  }

  return panel::RunInteractive(platform::BoardRoot());
}
