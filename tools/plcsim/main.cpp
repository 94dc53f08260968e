// plcsim: serves one simulated powerline chip on an interface (the peer end
// of the station's eth1 inside a run's or a test's own network namespace)
// until SIGINT or SIGTERM, or for --duration seconds.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "plcsim/pibgen.h"
#include "plcsim/plcsim.h"

namespace {

// The only thing the handler touches; the main loop looks at it about every 50 ms.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Returns the exit code, so that main can end with "return Usage(...)". A null why, as for --help,
// prints the usage text alone and gives 2 as well.
int Usage(const char* why) {
  if (why) std::fprintf(stderr, "plcsim: %s\n", why);
  std::fprintf(
      stderr,
      "usage: plcsim --interface IF --chip-mac MAC [--firmware TEXT] [--device-id N]\n"
      "              [--manufacturer TEXT] [--port P=VALUE] [--pcap FILE] [--duration SECONDS]\n"
      "              [--cco-mac MAC] [--cco-serial TEXT] [--rates TX/RX] [--link up|down]\n"
      "              [--cco-device-id N] [--link-file FILE]\n"
      "       plcsim --write-pib FILE [--chip-mac MAC]\n"
      "Answers the HomePlug AV management requests sent to MAC on IF with a PIB that\n"
      "fits the station. With --cco-mac a second chip, an AR7420 (--cco-device-id 3:\n"
      "an INT6400), is the network's coordinator (serial number, link rates). Raw frames are sent only inside a\n"
      "user and network namespace of one's own (unshare -Urn). --write-pib writes the\n"
      "reference PIB container (or, with --chip-mac, one that fits that chip) and ends.\n"
      "With --link-file the link follows FILE while plcsim runs: a first word \"up\" or\n"
      "\"down\" there sets it (each change printed); no file or another word leaves it.\n");
  return 2;
}

// The device attributes that go with a firmware text of the form
// "MAC-<family>-<a.b.c.d>-<e>-<build date>-<release type>" (the station logs
// them and checks nothing in them); other texts leave them empty.
void SetAttributesOfFirmware(plcsim::PlcChip& chip) {
  std::vector<std::string> parts;
  std::stringstream text(chip.firmware);
  for (std::string part; std::getline(text, part, '-');) parts.push_back(part);
  uint32_t version[5] = {};
  if (parts.size() != 6 || parts[0] != "MAC" ||
      std::sscanf(parts[2].c_str(), "%u.%u.%u.%u", &version[0], &version[1], &version[2], &version[3]) != 4) {
    return;
  }
  version[4] = static_cast<uint32_t>(std::strtoul(parts[3].c_str(), nullptr, 10));
  chip.SetAttributes(parts[1], version, parts[4], parts[5], 'D', 0x05, 32, 2);
}

// The link state a --link-file asks for: 1 up, 0 down, -1 none.
int ReadLinkFile(const std::string& path) {
  // The file is opened afresh on each call, so it may be replaced or removed between calls. A
  // missing or empty file gives -1, like an unknown word.
  std::ifstream in(path);
  std::string word;
  if (!(in >> word)) return -1;
  return word == "up" ? 1 : word == "down" ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string interfaceName, chipMac, pcap, writePib, ccoMac, ccoSerial = "SIM-CCO-0001", linkFile;
  int duration = 0;
  int tx = 90, rx = 110;
  uint8_t ccoDeviceId = 0x20;
  // The zero address is only a start value. Whether --chip-mac was given is told by chipMac, not
  // by chip.mac.
  plcsim::PlcChip chip("00:00:00:00:00:00");
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help") return Usage(nullptr);
    // Apart from --help each option takes a value, so this test comes before the option is even
    // looked up.
    if (i + 1 >= argc) return Usage(("missing the value of " + option).c_str());
    const std::string value = argv[++i];
    if (option == "--interface") {
      interfaceName = value;
    } else if (option == "--chip-mac") {
      chipMac = value;
      plcsim::ParseMac(value, chip.mac);
    } else if (option == "--firmware") {
      chip.firmware = value;
    } else if (option == "--manufacturer") {
      chip.manufacturer = value;
    } else if (option == "--device-id") {
      // Base 0 accepts decimal and 0x notation alike, so 32 and 0x20 are the same id. Only the low
      // 8 bits are kept.
      chip.deviceId = static_cast<uint8_t>(std::strtoul(value.c_str(), nullptr, 0));
    } else if (option == "--port") {
      const auto equals = value.find('=');
      // Without '=' substr takes the whole value, and the test below then refuses it. Text that is
      // no number parses as 0 and fails the lower limit. "3=0x10" sets ports[3] to 16.
      const unsigned long port = std::strtoul(value.substr(0, equals).c_str(), nullptr, 10);
      if (equals == std::string::npos || port < 1 || port > 6) return Usage("--port takes P=VALUE with P 1 to 6");
      chip.ports[port] = static_cast<uint32_t>(std::strtoul(value.c_str() + equals + 1, nullptr, 0));
    } else if (option == "--pcap") {
      pcap = value;
    } else if (option == "--write-pib") {
      writePib = value;
    } else if (option == "--cco-mac") {
      ccoMac = value;
    } else if (option == "--cco-device-id") {
      ccoDeviceId = static_cast<uint8_t>(std::strtoul(value.c_str(), nullptr, 0));
    } else if (option == "--cco-serial") {
      ccoSerial = value;
    } else if (option == "--rates") {
      if (std::sscanf(value.c_str(), "%d/%d", &tx, &rx) != 2) return Usage("--rates takes TX/RX");
    } else if (option == "--link") {
      if (value != "up" && value != "down") return Usage("--link takes up or down");
      chip.linkUp = value == "up";
    } else if (option == "--link-file") {
      linkFile = value;
    } else if (option == "--duration") {
      // Text that is no number gives 0, which means no time limit.
      duration = std::atoi(value.c_str());
    } else {
      return Usage(("unknown option " + option).c_str());
    }
  }
  // Writing a PIB file needs neither an interface nor a namespace of its own, so it is done and
  // over before those are checked.
  if (!writePib.empty()) {
    plcsim::PibFields fields;
    std::vector<uint8_t> bytes = plcsim::MakeReferencePib();
    // The reference container is replaced by one built for the given address.
    if (!chipMac.empty()) {
      std::memcpy(fields.mac, chip.mac, 6);
      bytes = plcsim::MakePibContainer(fields);
    }
    if (!plcsim::WriteFile(writePib, bytes)) {
      std::fprintf(stderr, "plcsim: cannot write %s\n", writePib.c_str());
      return 1;
    }
    return 0;
  }
  if (interfaceName.empty() || chipMac.empty()) return Usage("--interface and --chip-mac are needed");
  // Done after the option loop, so that it sees the final firmware text wherever --firmware stood.
  SetAttributesOfFirmware(chip);
  // The chip holds the PIB the station expects of it.
  plcsim::PibFields own;
  // The PIB must carry the same address as the chip that serves it, hence the copy from chip.mac.
  std::memcpy(own.mac, chip.mac, 6);
  chip.pib = plcsim::MakePibContainer(own);
  // Built in any case, but filled in and attached to the server only when --cco-mac was given.
  plcsim::PlcChip cco(ccoMac.empty() ? "00:00:00:00:00:00" : ccoMac);
  cco.deviceId = ccoDeviceId;
  if (!ccoMac.empty()) {
    // Each chip reports its link to the other: toCco goes into the answer of the station's chip,
    // toStation into that of the coordinator. Both get the same pair as given, not swapped, so the
    // defaults show 90/110 on either side.
    plcsim::StationRates toCco, toStation;
    std::memcpy(toCco.mac, cco.mac, 6);
    toCco.tx = tx;
    toCco.rx = rx;
    std::memcpy(toStation.mac, chip.mac, 6);
    toStation.tx = tx;
    toStation.rx = rx;
    chip.networkInfo = plcsim::NetworkInfoV0Body(cco.mac, {toCco});
    cco.networkInfoV1 = plcsim::NetworkInfoV1Body(cco.mac, {toStation});
    plcsim::PibFields ccoFields;
    std::memcpy(ccoFields.mac, cco.mac, 6);
    ccoFields.serialNumber = ccoSerial;
    cco.pib = plcsim::MakePibContainer(ccoFields);
  }
  // Checked before the server is created, so no frame leaves the process when the test fails.
  if (!platform::NetworkChangesAllowed()) {
    std::fprintf(stderr, "plcsim: not in a user and network namespace of its own: no raw frames here\n");
    return 2;
  }
  // Installed before the server starts, so that an early signal also leads through the orderly end
  // below.
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  plcsim::PlcRawServer server;
  // Frames are kept only when a capture file was asked for, and this is set before Start so that
  // the first ones are included.
  server.KeepFrames(!pcap.empty());
  // The server gets the addresses of chip and cco. Both are declared before it and therefore
  // outlive it.
  server.Attach(&chip);
  if (!ccoMac.empty()) server.Attach(&cco);
  const std::string error = server.Start(interfaceName);
  if (!error.empty()) {
    std::fprintf(stderr, "plcsim: %s\n", error.c_str());
    return 1;
  }
  std::printf("plcsim: chip %s on %s\n", chipMac.c_str(), interfaceName.c_str());
  // Into a pipe or file stdout is buffered in blocks; the flush lets a waiting script see at once
  // that the chip is being served.
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(duration);
  // The link state last set, kept here so that the loop can compare without reading the chip while
  // the server runs.
  uint8_t link = chip.linkUp;
  // With a duration of 0 or less end is not looked at, and only a signal ends the loop.
  while (!g_stop && (duration <= 0 || std::chrono::steady_clock::now() < end)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int wanted = linkFile.empty() ? -1 : ReadLinkFile(linkFile);
    // Skips both "no wish" (-1) and a wish for the present state, so only real changes are made
    // and printed.
    if (wanted < 0 || wanted == link) continue;
    link = static_cast<uint8_t>(wanted);
    // The chip already belongs to the running server, so the change is handed to it instead of
    // being made here. link is captured by value.
    server.Change([&chip, link] { chip.linkUp = link; });
    std::printf("plcsim: link %s\n", link ? "up" : "down");
    std::fflush(stdout);
  }
  // The server is stopped before its frames are fetched, so the capture is complete when it is
  // written.
  server.Stop();
  if (!pcap.empty() && !plcsim::WritePcap(pcap, server.Frames())) {
    std::fprintf(stderr, "plcsim: cannot write %s\n", pcap.c_str());
    return 1;
  }
  return 0;
}
