// What a direct-audio call needs of the host connection manager: the
// client configuration's values and the PCM device names the manager keeps
// for each connection. The host connection manager implements both; tests
// use fakes.
#pragma once

#include <string>

class OXPConnection;

// The client settings section of the client configuration, read key by key;
// an absent or unreadable key gives the default.
class IOXPClientConfig {
 public:
  virtual ~IOXPClientConfig() = default;
  virtual bool GetBool(const std::string& key, bool defaultValue) const = 0;
  virtual int GetInt(const std::string& key, int defaultValue) const = 0;
  virtual std::string GetText(const std::string& key, const std::string& defaultValue) const = 0;
};

// The devices of the host task a connection belongs to; an empty name when
// no task belongs to it (the driver then cannot open that direction).
class IOXPAudioDeviceNames {
 public:
  virtual ~IOXPAudioDeviceNames() = default;
  virtual std::string GetPlaybackDeviceName(const OXPConnection& connection) = 0;
  virtual std::string GetRecordDeviceName(const OXPConnection& connection) = 0;
};
