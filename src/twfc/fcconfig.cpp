/*
 * Keeps INI text in a two-level map and moves it between memory and flash. The constructor loads
 * the file through ReadFromFile and Parse, then registers a delegate with the deferred writer.
 * Typed getters and setters convert to and from text and go through Lookup and SetString, which
 * take the lock. A setter only marks the delegate dirty; the writer later calls WriteToFile, which
 * serialises a copy of the map and swaps the file in by renaming. FCConfigLogSource passes the
 * logger's requests on to a store.
 */
#include "twfc/fcconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/paths.h"
#include "twfc/fclogger.h"
#include "twfc/fcstring.h"
#include "twfc/fctrace.h"

namespace {

// Either character alone counts, since a value is written to the file as a single line.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// mkdir -p without a shell.
bool MakeDirectories(const std::string& directory) {
  // A file directly under the root gives an empty directory part, and there is nothing to create.
  if (directory.empty()) return true;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash. For "/a/b" the rounds make "/a" and then
    // "/a/b"; the second find returns npos, so substr takes the whole path and the loop ends.
    size_t next = directory.find('/', pos + 1);
    partial = directory.substr(0, next);
    pos = next;
    if (partial.empty() || partial == "/") continue;
    // An existing entry is no error, but it may be a plain file, which is why the final stat
    // checks for a directory.
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A single write may accept only part of the text, so the loop continues from the count already
// done.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too; otherwise a descriptor that accepts nothing would keep the loop
    // running forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Appends to *text, which may hold a partial file when the result is false. An empty file is a
// success with no text.
bool ReadWhole(const std::string& path, std::string* text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char block[4096];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof(block));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

// The writer is the last member, so it is built after, and destroyed before, the map, locks and
// delegate that it uses.
FCConfig::FCConfig(const std::string& path, const std::string& defaultSection)
    : m_path(path), m_defaultSection(defaultSection), m_delegate(this), m_fileMgt(kWritePeriodMs) {
  // Without a path no delegate or timer is set up; getters and setters still work in memory.
  if (m_path.empty()) return;
  // Read before the file is created, so that a missing or unreadable file is
  // reported; the store then starts empty and its first write creates it.
  ReadFromFile();
  // Loading does not mark the store dirty, so a start without changes causes no write.
  m_fileMgt.AddDelegate(&m_delegate);
  m_fileMgt.StartWriteTimer();

  const std::string file = platform::BoardPath(m_path);
  size_t slash = file.rfind('/');
  if (slash != std::string::npos) {
    const std::string directory = file.substr(0, slash);
    // A failure is only logged: the store keeps working in memory.
    if (!MakeDirectories(directory)) {
      FC_TRACE(FC_TRACE_ERROR, "General",
               "FCConfig::FCConfig() cannot create the directory of " << m_path << ": " << std::strerror(errno));
    }
  } else {
    FC_TRACE(FC_TRACE_DETAIL, "General", "FCConfig::FCConfig() no directory identified in " << m_path);
  }
  // Creates a missing file and leaves an existing one as it is.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

FCConfig::~FCConfig() {
  // Must come before the lock: a last write copies the sections under the shared lock, and it must
  // find them before they are cleared.
  m_fileMgt.Stop();
  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_sections.clear();
}

// The caller must hold m_lock, and the pointer may be used only while it is held. Uses find, so
// that a lookup never creates a section.
const FCConfig::Keys* FCConfig::FindKeys(const std::string& section) const {
  auto it = m_sections.find(section);
  return it == m_sections.end() ? nullptr : &it->second;
}

// Copies the text out under the lock, so the caller holds no reference into the map. *value is
// untouched on a miss.
bool FCConfig::Lookup(const std::string& section, const std::string& key, std::string* value) const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  const Keys* keys = FindKeys(section);
  if (!keys) return false;
  auto it = keys->find(key);
  if (it == keys->end()) return false;
  *value = it->second;
  return true;
}

std::string FCConfig::GetString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  std::string value;
  return Lookup(section, key, &value) ? value : defaultValue;
}

std::string FCConfig::GetStringInDefaultSection(const std::string& key, const std::string& defaultValue) const {
  return GetString(m_defaultSection, key, defaultValue);
}

bool FCConfig::GetBool(const std::string& section, const std::string& key, bool defaultValue) const {
  std::string value;
  if (!Lookup(section, key, &value)) return defaultValue;
  // Any other stored text, such as "true" or "1", gives false, not the default.
  return value == "True";
}

int32_t FCConfig::GetInt(const std::string& section, const std::string& key, int32_t defaultValue) const {
  std::string value;
  if (!Lookup(section, key, &value)) return defaultValue;
  return FCStringToInt(value, 10);
}

uint64_t FCConfig::GetUInt64(const std::string& section, const std::string& key, uint64_t defaultValue) const {
  std::string value;
  if (!Lookup(section, key, &value) || value.empty()) return defaultValue;
  // The cast undoes the one in SetUInt64: a stored "-1" comes back as 18446744073709551615.
  return static_cast<uint64_t>(FCStringToInt64(value, 10));
}

bool FCConfig::SetString(const std::string& section, const std::string& key, const std::string& value) {
  // Checked before the lock, and before operator[] could create an entry. A value of "1", a line
  // break and "[X]" would be read back as a value and a new section.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
    FC_TRACE(
        FC_TRACE_ERROR, "General",
        "FCConfig::SetString() refused " << section << "/" << key << ": a line break would add lines to " << m_path);
    return false;
  }
  std::unique_lock<std::shared_mutex> lock(m_lock);
  // A new key starts as "", so setting it to "" creates it without a change.
  std::string& slot = m_sections[section][key];
  // Storing an equal value leaves the store clean and spares the flash a write. The mark is set
  // under the exclusive lock, so a writer that sees it waits and copies the new value.
  if (slot != value) {
    slot = value;
    m_delegate.SetDirty();
  }
  return true;
}

bool FCConfig::SetBool(const std::string& section, const std::string& key, bool value) {
  return SetString(section, key, value ? "True" : "False");
}

bool FCConfig::SetInt(const std::string& section, const std::string& key, int32_t value) {
  return SetString(section, key, FCStringFromInt(value, 10));
}

bool FCConfig::SetUInt64(const std::string& section, const std::string& key, uint64_t value) {
  return SetString(section, key, std::to_string(static_cast<int64_t>(value)));
}

void FCConfig::RemoveSection(const std::string& section) {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  // erase returns how many sections went, so removing an unknown name causes no write.
  if (m_sections.erase(section) > 0) m_delegate.SetDirty();
}

FCConfig::Sections FCConfig::GetSections() const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return m_sections;
}

// Works only on its arguments and takes no lock. Bad lines are reported and skipped, so one of
// them does not cost the rest of the file.
void FCConfig::Parse(std::istream& in, Sections* sections, std::vector<std::string>* problems) {
  Keys* current = nullptr;
  int number = 0;
  auto report = [&](const std::string& what) {
    if (problems != nullptr) problems->push_back("line " + std::to_string(number) + ": " + what);
  };
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    // Trimming first lets indented comments and sections be recognised and removes the "\r" of
    // files with "\r\n" line ends.
    std::string line = FCStringTrim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string name = line.substr(1);
      // "[Main]" loses its bracket here; "[Main" is reported but still opens section "Main".
      if (!name.empty() && name.back() == ']') {
        name.pop_back();
      } else {
        report("no ']' after the section name: read as section [" + FCStringTrim(name) + "]");
      }
      // Creates the section or reopens an earlier one. The pointer stays valid while more sections
      // are added, because a std::map does not move its elements.
      current = &(*sections)[FCStringTrim(name)];
      continue;
    }
    // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c".
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      report("'" + line + "' is neither a section nor key=value: ignored");
      continue;
    }
    if (equals == 0 || FCStringTrim(line.substr(0, equals)).empty()) {
      report("'" + line + "' has no key before '=': ignored");
      continue;
    }
    // Keys need a section to live in; current stays null until the first "[" line.
    if (!current) {
      report("'" + line + "' comes before the first section: ignored");
      continue;
    }
    (*current)[FCStringTrim(line.substr(0, equals))] = FCStringTrim(line.substr(equals + 1));
  }
}

void FCConfig::Serialise(const Sections& sections, std::ostream& out) {
  // The map's order makes the output depend on the contents alone. A section without keys still
  // gets its header line, so it survives a round trip.
  for (const auto& section : sections) {
    out << '[' << section.first << "]\n";
    for (const auto& key : section.second) out << key.first << '=' << key.second << '\n';
    out << '\n';
  }
}

// Reads and parses into a local map without the lock, so getters go on with the old contents
// meanwhile.
bool FCConfig::ReadFromFile() {
  Sections sections;
  std::string text;
  const std::string path = m_path.empty() ? std::string() : platform::BoardPath(m_path);
  bool ok = !m_path.empty() && ReadWhole(path, &text);
  if (ok) {
    std::istringstream in(text);
    std::vector<std::string> problems;
    Parse(in, &sections, &problems);
    for (const std::string& problem : problems) {
      FC_TRACE(FC_TRACE_ERROR, "General", "FCConfig::ReadFromFile() " << m_path << " " << problem);
    }
  }
  // Passing an error code keeps exists from throwing; its value is not used.
  std::error_code missing;
  if (!ok && !m_path.empty() && !std::filesystem::exists(path, missing)) {
    // A file the station has not written yet (a fresh flash): its defaults apply.
    FC_TRACE(FC_TRACE_LIFE, "General", "FCConfig::ReadFromFile() no " << m_path << " yet: defaults apply");
  } else if (!ok) {
    FC_TRACE(FC_TRACE_ERROR, "General", "ERROR: Could not read config file: " << m_path);
  }
  std::unique_lock<std::shared_mutex> lock(m_lock);
  // Getters see either all the old contents or all the new. After a failed read the local map is
  // empty, so the swap empties the store. The old contents are freed after the lock is released.
  m_sections.swap(sections);
  return ok;
}

bool FCConfig::WriteToFile() {
  if (m_path.empty()) return false;
  std::ostringstream text;
  // GetSections returns a copy and releases its lock, so the slow file work below holds up no
  // setter.
  Serialise(GetSections(), text);

  // Callers share one temporary file name, so two overlapping writes would mix their output.
  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  const std::string file = platform::BoardPath(m_path);
  const std::string temporary = file + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    FC_TRACE(FC_TRACE_ERROR, "General", "FCConfig::WriteToFile() Cannot open/create temporary config file !!!");
    return false;
  }
  // The new contents reach the flash before they replace the old file, so a
  // power cut leaves either the old or the new file, never a torn one.
  bool written = WriteAll(fd, text.str()) && ::fsync(fd) == 0;
  // close is called first in the expression, so the descriptor is released even after a failed
  // write, and an error from close also counts as failure.
  written = ::close(fd) == 0 && written;
  if (!written) {
    FC_TRACE(FC_TRACE_ERROR, "General",
             "FCConfig::WriteToFile() Cannot write temporary config file !!! " << std::strerror(errno));
    ::unlink(temporary.c_str());
    return false;
  }
  // The temporary file lies in the same directory, so the rename stays within one file system and
  // replaces the old file in one step.
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    FC_TRACE(FC_TRACE_ERROR, "General", "FCConfig::WriteToFile() Cannot rename config file !!!");
    return false;
  }
  // The directory of "/etc/x.ini" is "/etc" (slash at 4). For "/x.ini" the slash is at 0 and one
  // character is kept, giving "/"; a bare name uses ".".
  size_t slash = file.rfind('/');
  int dir = ::open(slash == std::string::npos ? "." : file.substr(0, slash ? slash : 1).c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Syncing the directory makes the rename itself last through a power cut. The result is not
  // checked, as the new file is already in place.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void FCConfig::StopFileMgt() { m_fileMgt.Stop(); }

uint32_t FCConfig::GetTraceLevels() {
  std::string levels = GetString("Settings", "traceLevel", "0,1,2,3");
  // The default also holds commas, so the first query on a store without the key saves "0-1-2-3".
  // That list gives the mask 15.
  if (levels.find(',') != std::string::npos) {
    FCStringReplace(levels, ",", "-", true);
    SetString("Settings", "traceLevel", levels);
  }
  return FCStringToBitMask(levels, "-");
}

void FCConfig::SetTraceLevels(uint32_t mask) {
  // A mask of 5 has bits 0 and 2 set and is stored as "0-2".
  SetString("Settings", "traceLevel", FCStringFromBitMask(mask, "-"));
  ApplyTraceMask(mask);
}

void FCConfig::ResetTraceLevelsIfEmpty(bool force) {
  // "empty" serves as the default, so a missing key and that literal text look alike. A stored ""
  // differs from it and is left alone.
  if (!force && GetString("Settings", "traceLevel", "empty") != "empty") return;
  // The comma form is stored here; the next GetTraceLevels rewrites it with "-". The 15 below is
  // the same list as bits: 1 + 2 + 4 + 8.
  SetString("Settings", "traceLevel", "0,1,2,3");
  ApplyTraceMask(15);
}

void FCConfig::ApplyTraceMask(uint32_t mask) { FCLogger::Instance().SetTraceLevels(mask); }

FCConfigLogSource::FCConfigLogSource(FCConfig& store) : m_store(store) {}

std::string FCConfigLogSource::GetString(const std::string& section, const std::string& key,
                                         const std::string& defaultValue) {
  return m_store.GetString(section, key, defaultValue);
}

int FCConfigLogSource::GetInt(const std::string& section, const std::string& key, int defaultValue) {
  return m_store.GetInt(section, key, defaultValue);
}

void FCConfigLogSource::SetString(const std::string& section, const std::string& key, const std::string& value) {
  // The result is dropped because this interface returns nothing; text with a line break is
  // refused and leaves the store unchanged.
  m_store.SetString(section, key, value);
}

std::string FCConfigLogSource::GetMainSection() const { return m_store.GetDefaultSection(); }
