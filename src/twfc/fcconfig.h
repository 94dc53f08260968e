// The INI configuration store: the sections of one INI-style file held in
// memory as text, typed getters and setters with defaults, the file read
// whole at construction and written whole by the store's own deferred writer
// about 5 s after a change. Also keeps the trace level list of the station.
//
// File format: "[name]" starts a section (a missing "]" is tolerated),
// "key = value" lines split at the first "=", both trimmed of " \t\r\n";
// blank lines and lines starting with "#" or ";" are comments. Sections and
// keys are written back in ascending byte order, each section followed by an
// empty line; comments and the file's own order are not kept.
//
// Thread rules: getters take the shared lock, setters the exclusive lock;
// writing the file holds the shared lock only while it copies the contents,
// so file output never blocks getters or setters. Any thread may use a store.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "twfc/fcfilemgtthread.h"
#include "twfc/fclogger.h"

class FCConfig {
 public:
  typedef std::map<std::string, std::string> Keys;
  typedef std::map<std::string, Keys> Sections;

  static const int kWritePeriodMs = 5000;

  // Creates the file's directory and the file when missing, reads it and
  // starts the writer. An empty path makes a store that never touches the
  // file system. path is a board path.
  FCConfig(const std::string& path, const std::string& defaultSection);
  // Writes what is dirty, then stops the writer.
  virtual ~FCConfig();
  FCConfig(const FCConfig&) = delete;
  FCConfig& operator=(const FCConfig&) = delete;

  // The stored text, or the default when the section or key is missing.
  std::string GetString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
  std::string GetStringInDefaultSection(const std::string& key, const std::string& defaultValue) const;
  // True exactly when the stored text is "True".
  bool GetBool(const std::string& section, const std::string& key, bool defaultValue) const;
  // Leading decimal digits of the stored text (no digits give 0, also for an
  // empty stored value); the default only when the key is missing.
  int32_t GetInt(const std::string& section, const std::string& key, int32_t defaultValue) const;
  // The stored text read as a signed 64-bit number, so -1 survives a round
  // trip; the default for a missing key or an empty value.
  uint64_t GetUInt64(const std::string& section, const std::string& key, uint64_t defaultValue) const;

  // Stores the value, creating section and key as needed; the store becomes
  // dirty only when the stored text changes. A section, key or value holding
  // a line break is refused (false, one log line): it would inject lines into
  // the file.
  bool SetString(const std::string& section, const std::string& key, const std::string& value);
  bool SetBool(const std::string& section, const std::string& key, bool value);
  bool SetInt(const std::string& section, const std::string& key, int32_t value);
  // Stored as signed 64-bit text (the largest values read back as themselves).
  bool SetUInt64(const std::string& section, const std::string& key, uint64_t value);
  // Erases a section and its keys; dirty only when the section existed.
  void RemoveSection(const std::string& section);

  // Replaces the contents with the file's; false (store empty, one log line)
  // when the file cannot be read.
  bool ReadFromFile();
  // Writes the contents to "<path>.new", syncs it and renames it over the
  // file. False with one log line when any step fails (the file then keeps
  // its old contents).
  bool WriteToFile();
  // Writes what is dirty and stops the writer; the store writes no more.
  void StopFileMgt();
  bool IsDirty() const { return m_delegate.IsDirty(); }

  // The trace level mask from "Settings"/"traceLevel" (default "0,1,2,3"); a
  // list written with "," is rewritten with "-".
  uint32_t GetTraceLevels();
  // Stores the mask as its bit numbers joined by "-" and applies it.
  void SetTraceLevels(uint32_t mask);
  // Unless forced, acts only when "Settings"/"traceLevel" is missing or holds
  // "empty": then stores "0,1,2,3" and applies the mask 15.
  void ResetTraceLevelsIfEmpty(bool force);

  // The writer, for owners that register further delegates on it.
  FCFileMgtThread& GetFileMgt() { return m_fileMgt; }
  const std::string& GetPath() const { return m_path; }
  const std::string& GetDefaultSection() const { return m_defaultSection; }
  // A copy of all sections.
  Sections GetSections() const;

  // The file format on its own: Parse adds what the text holds to sections
  // (a later key wins, repeated sections merge); Serialise writes sections in
  // the file's form. Lines it cannot read are skipped; with problems given,
  // each adds "line N: what was done with it".
  static void Parse(std::istream& in, Sections* sections, std::vector<std::string>* problems = nullptr);
  static void Serialise(const Sections& sections, std::ostream& out);

 private:
  class Delegate : public FCFileMgtThread::Delegate {
   public:
    explicit Delegate(FCConfig* store) : m_store(store) {}
    bool WriteToFile() override { return m_store->WriteToFile(); }

   private:
    FCConfig* m_store;
  };

  const Keys* FindKeys(const std::string& section) const;
  bool Lookup(const std::string& section, const std::string& key, std::string* value) const;
  // Applies a trace mask to the logger (the global mask also keeps the
  // error log's levels).
  static void ApplyTraceMask(uint32_t mask);

  std::string m_path;
  std::string m_defaultSection;
  Sections m_sections;
  mutable std::shared_mutex m_lock;
  // Serialises writers of the file (the writer thread and direct callers).
  std::mutex m_fileMutex;
  Delegate m_delegate;
  FCFileMgtThread m_fileMgt;
};

// The logger's view of a store, for FCLogger::ConfigureTraceLog and
// ConfigureErrorLog. The store must outlive it.
class FCConfigLogSource : public FCLogConfig {
 public:
  explicit FCConfigLogSource(FCConfig& store);
  std::string GetString(const std::string& section, const std::string& key, const std::string& defaultValue) override;
  int GetInt(const std::string& section, const std::string& key, int defaultValue) override;
  void SetString(const std::string& section, const std::string& key, const std::string& value) override;
  std::string GetMainSection() const override;

 private:
  FCConfig& m_store;
};
