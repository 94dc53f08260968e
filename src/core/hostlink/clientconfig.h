// The client configuration: typed access to the host connection manager's
// settings (listen ports, media server, reconnect timing, codec and audio
// processing, master user, the OXP call key) and to the settings of each
// matrix connection. It owns no file: the values live in the station's
// zel.ini store, which the application hands over at start-up, and the
// station configuration writes their defaults. Every getter reads the store
// with a default; every setter writes only when the value differs from what
// the getter returns (corrections included).
//
// It is also the media engine's view of the client settings: the
// "Connection" key "txPacketEnergyAlwaysNonZero" and every other key from
// "Audio".
//
// Thread rules: getters and setters run on any thread; the store's own
// reader/writer lock serialises them, and no lock of this class is held while
// the store is used. The matrix settings map, the network interface name
// and the file names have one mutex of their own. The media server's DNS-SD
// resolution may wait up to 200 ms in the installed resolver; without one it
// answers at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "directaudio/direct_client_services.h"
#include "runtime/threadannotations.h"
#include "twfc/singleton.h"

class FCConfig;
class ZELConfig;
struct oxp_processor_settings;

class IClientConfig;

// The settings of one matrix connection, in the section "Solvane Config"
// followed, for a non-zero participant key, by a blank and the key in
// lower-case hexadecimal.
class SolvaneConfig {
 public:
  SolvaneConfig(IClientConfig& owner, uint32_t participantKey);
  virtual ~SolvaneConfig() = default;
  SolvaneConfig(const SolvaneConfig&) = delete;
  SolvaneConfig& operator=(const SolvaneConfig&) = delete;

  const std::string& GetSectionName() const { return m_section; }
  // "encryption" is not "Disabled" (default "Disabled").
  bool IsEncryptionEnabled() const;
  // 0 to 5 as stored, anything else 0.
  int32_t GetLossProtectionLevel() const;
  void GetPanelInfo(std::string& osVersion, std::string& appVersion, std::string& appInfo) const;
  int32_t GetNetworkType() const;
  int32_t GetLastReceivedNetworkType() const;
  // True when it wrote (the value differed).
  bool SetLastReceivedNetworkType(int32_t type);

 private:
  IClientConfig& m_owner;
  std::string m_section;
};

class IClientConfig : public ThreadSafeSingleton<IClientConfig>, public IOXPClientConfig {
 public:
  // Codec families the client accepts in its settings.
  static constexpr int32_t kCodecG722 = 32;
  static constexpr int32_t kCodecPcm = 64;
  static constexpr int32_t kCodecWavPack = 256;
  static constexpr int32_t kCodecSpeex = 512;
  static constexpr int32_t kCodecOpus = 2048;
  static constexpr uint32_t kJitterLimitMs = 1000;
  // The OXP call key: 32 hexadecimal digits.
  static constexpr size_t kCallKeyDigits = 32;
  static constexpr const char* kMediaServerServiceType = "_tw-kv-oxr._udp";
  static constexpr int kMediaServerResolveTimeoutMs = 200;

  // The station uses Instance(); tests build their own.
  IClientConfig();
  ~IClientConfig() override;
  IClientConfig(const IClientConfig&) = delete;
  IClientConfig& operator=(const IClientConfig&) = delete;

  // Hands over the zel.ini store and the station configuration whose
  // DNS-SD resolver names the media server. Not owned; both outlive their
  // use here. station may be null (no resolution: a name gives "").
  void SetConfig(FCConfig* store, ZELConfig* station);
  // The store; a fatal assertion ("myConfig != NULL") before SetConfig.
  FCConfig& GetConfig() const;

  // --- IOXPClientConfig ---
  bool GetBool(const std::string& key, bool defaultValue) const override;
  int GetInt(const std::string& key, int defaultValue) const override;
  std::string GetText(const std::string& key, const std::string& defaultValue) const override;

  // --- "Control" ---
  int32_t GetIcapiListenPort() const;

  // --- "Connection" ---
  int32_t GetOxpBaseListenPort() const;
  void SetOxpBaseListenPort(int32_t port);
  // "oxpBaseListenInterfaces" split at every ","; empty when not set.
  std::vector<std::string> GetOxpBaseListenInterfaces() const;
  std::string GetMediaServer() const;
  // The text before the first ":", the whole text without one.
  std::string GetMediaServerHost() const;
  // The text after the first ":", empty without one.
  std::string GetMediaServerPortText() const;
  void SetMediaServer(const std::string& hostAndPort);
  std::string GetMediaServerName() const;
  void SetMediaServerName(const std::string& name);
  // With a "mediaServerName": the host its DNS-SD resolution gives (on the
  // remembered interface, else the resolver's primary one) and the port of
  // "mediaServer" (6001 without one); "" and port 0 when it does not
  // resolve. Otherwise the host of "mediaServer" and its port as a decimal
  // number (0 without one, or when it is not a port).
  std::string GetMediaServerAddress(uint16_t& port) const;
  bool GetEncryption() const;
  bool SetEncryption(bool enabled);
  // 0 to 3; other stored values read 0; with codec PCM a level of 2 or more
  // reads 1 (two layers of PCM would exceed the packet size).
  int32_t GetLossProtectionLevel() const;
  bool SetLossProtectionLevel(int32_t level);
  int32_t GetNetworkTimeout() const;
  void SetNetworkTimeout(int32_t seconds);
  int32_t GetKeepAliveTime() const;
  int32_t GetMaxAutoReconnectTries() const;
  int32_t GetAutoReconnectInterval() const;
  bool GetTxPacketEnergyAlwaysNonZero() const;
  bool SetTxPacketEnergyAlwaysNonZero(bool enabled);
  // "oxpCallKey": the key that calls without a login present and that the
  // OXP engine accepts from callers, in upper case. Without a stored key the
  // factory key of the intercom system (one warning per process); a stored
  // text that is not 32 hexadecimal digits is refused with an error line
  // and the factory key is used. The key is never logged.
  std::string GetOxpCallKey() const;
  // Stores the key (upper case) when it is 32 hexadecimal digits and
  // differs; false otherwise (one log line when refused).
  bool SetOxpCallKey(const std::string& key);
  // "loginDigestKey": the key of 9 characters that a user login mixes into
  // its password digest; it must equal the authentication service's. There
  // is no built-in key: without a valid stored key "" (one error line per
  // call) and the service denies the login. The key is never logged.
  static constexpr size_t kLoginDigestKeyLength = 9;
  std::string GetLoginDigestKey() const;
  // Stores a key of 9 characters when it differs; false otherwise (one log
  // line when refused).
  bool SetLoginDigestKey(const std::string& key);
  // The OXP engine's settings that come from this configuration.
  void FillOxpSettings(oxp_processor_settings& settings) const;

  // --- "General" and "Settings" ---
  std::string GetMasterUserName() const;
  bool SetMasterUserName(const std::string& name);
  int32_t GetMasterUserId() const;
  bool SetMasterUserId(int32_t id);
  int32_t GetPanelType() const;

  // --- "Audio" ---
  // 32, 64, 256, 512 or 2048; any other stored value logs and reads 64.
  int32_t GetCodec() const;
  bool SetCodec(int32_t codec);
  // Hz; with G.722 anything but 16000 logs and reads 16000.
  int32_t GetCodecSamplingRate() const;
  bool SetCodecSamplingRate(int32_t rate);
  int32_t GetCodecFrameDuration() const;
  bool SetCodecFrameDuration(int32_t ms);
  int32_t GetCodecBitRate() const;
  int32_t GetJbMinimumJitter() const;
  int32_t GetJbExpectedJitter() const;
  int32_t GetJbMaximumBuffer() const;
  int32_t GetJbReduceWaitingPeriod() const;
  bool GetJbDeleteOnReduction() const;
  // Minimum and maximum are kept within 1000 ms and in order, and an
  // expected value outside them becomes their mean. False (nothing written)
  // when all five equal the current values.
  bool SetJitterBufferParameters(uint32_t minimum, uint32_t expected, uint32_t maximum, uint32_t reduceWaitingPeriod,
                                 uint32_t deleteOnReduction);
  bool GetSilenceDetection() const;
  bool SetSilenceDetection(bool enabled);
  bool GetSilenceSuppression() const;
  bool SetSilenceSuppression(bool enabled);
  bool GetCodecSilenceSuppression() const;
  // Stores value != 0.
  bool SetCodecSilenceSuppression(int32_t value);
  int32_t GetSilenceSuppressThreshold() const;
  int32_t GetSilenceSuppressAdaptivePeriod() const;
  int32_t GetSilenceSuppressSignalDeadband() const;
  int32_t GetSilenceSuppressSilenceDeadband() const;
  // These store value == 1.
  bool GetVoiceActivityDetection() const;
  bool SetVoiceActivityDetection(int32_t value);
  bool GetAutoGainControl() const;
  bool SetAutoGainControl(int32_t value);
  bool GetLecWithFilter() const;
  bool SetLecWithFilter(int32_t value);
  bool GetEchoCancelation() const;
  bool SetEchoCancelation(int32_t value);
  bool GetNoiseFilter() const;
  bool SetNoiseFilter(int32_t value);
  bool GetLineEchoCancelation() const;
  bool SetLineEchoCancelation(bool enabled);
  int32_t GetLecTail() const;
  bool SetLecTail(int32_t taps);
  int32_t GetLineEchoSignalDelay() const;
  bool SetLineEchoSignalDelay(int32_t samples);
  bool GetLecWithNlp() const;
  bool SetLecWithNlp(bool enabled);
  int32_t GetLecNlpRatio() const;
  bool SetLecNlpRatio(int32_t value);
  int32_t GetLecNlpAttRatio() const;
  bool SetLecNlpAttRatio(int32_t value);
  int32_t GetLecNlpAvgWeight() const;
  bool SetLecNlpAvgWeight(int32_t value);
  int32_t GetLecNlpNoiseThr() const;
  bool SetLecNlpNoiseThr(int32_t value);
  int32_t GetLecNlpAtt() const;
  bool SetLecNlpAtt(int32_t value);
  int32_t GetLecNlpFadePeriod() const;
  bool SetLecNlpFadePeriod(int32_t value);
  bool GetLineFFTDetection() const;
  int32_t GetDriverSamplingRate() const;
  bool SetDriverSamplingRate(int32_t rate);
  // 0 to 4 as stored, anything else 5.
  int32_t GetAudioManagerType() const;
  // The last names given (kept in memory) or, before any, the stored ones.
  std::string GetOutputFile() const;
  void SetOutputFile(const std::string& name, bool store);
  std::string GetInputFile() const;
  void SetInputFile(const std::string& name, bool store);

  // --- Matrix connections ---
  // The settings of the participant key's matrix connection, made on first
  // request and kept until destruction.
  SolvaneConfig& GetSolvaneConfig(uint32_t participantKey);

  // --- Other ---
  // The interface on which the media server's name is resolved.
  void SetNetworkInterface(const std::string& name);
  std::string GetNetworkInterface() const;
  // "1" sep "0" "alpha" "1" "_linux".
  static std::string GetVersionText(const std::string& separator);
  // Fixed capability answers of the command interface.
  static bool SupportsOxpCalls() { return true; }
  static bool SupportsSipCalls() { return false; }
  static bool SupportsVideo() { return false; }
  static bool SupportsPresence() { return true; }

 private:
  friend class SolvaneConfig;
  int32_t ReadInt(const char* section, const char* key, int32_t defaultValue) const;
  bool ReadBool(const char* section, const char* key, bool defaultValue) const;
  std::string ReadText(const char* section, const char* key, const std::string& defaultValue) const;
  bool WriteIntIfChanged(const char* section, const char* key, int32_t current, int32_t value);
  bool WriteBoolIfChanged(const char* section, const char* key, bool current, bool value);
  bool WriteTextIfChanged(const char* section, const char* key, const std::string& current, const std::string& value);

  FCConfig* m_config = nullptr;
  ZELConfig* m_station = nullptr;
  mutable ZelMutex m_mutex;
  std::map<uint32_t, std::unique_ptr<SolvaneConfig>> m_solvane ZEL_GUARDED_BY(m_mutex);
  std::string m_networkInterface ZEL_GUARDED_BY(m_mutex);
  bool m_inputFileSet ZEL_GUARDED_BY(m_mutex) = false;
  std::string m_inputFile ZEL_GUARDED_BY(m_mutex);
  bool m_outputFileSet ZEL_GUARDED_BY(m_mutex) = false;
  std::string m_outputFile ZEL_GUARDED_BY(m_mutex);
};
