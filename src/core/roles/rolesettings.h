// Role settings: the in-memory form of a role document, which says how a
// station of the family is set up (panel and audio settings, the conferences
// on each keyset, program and stage-announce settings, opto inputs and
// relays). KestrovaRoleSettings covers the family's own device types with the
// rules for writing a document (Serialize), merging one in (Deserialize),
// copying and comparing; OtherRoleSettings keeps the role of a foreign device
// type as an opaque document so that it can be written back unchanged.
// Role documents come from the host: a document is checked member by member
// and refused with a log line, never trusted.
// Thread rules: an object has no lock; its holder guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/roles/roleenums.h"
#include "presence/keys.h"
#include "twfc/jsonutils.h"

namespace Config {

typedef TarnwickMemoryPoolAllocator JSONAllocator;

// Role device types.
enum RoleDeviceType {
  ROLE_TS440 = 0,  // main station
  ROLE_TR440 = 1,  // remote station
  ROLE_TK220 = 2,  // speaker station
  ROLE_TB220 = 3,  // beltpack
  ROLE_TX550 = 4,  // wireless beltpack of another family
  ROLE_QVVLM = 5,  // interface for the mobile app
  ROLE_NONE = 6,   // a board without a role type
};

class RoleSettings {
 public:
  virtual ~RoleSettings();
  // Makes value an object holding the settings. An invalid object writes
  // nothing and logs why.
  virtual void Serialize(JSONValue& value, JSONAllocator& allocator) const = 0;
  // Merges a JSON object into the settings; returns the valid flag after the
  // merge. Every refusal is logged with context in front.
  virtual bool Deserialize(const std::string& context, const JSONValue& value, bool allowPartial) = 0;
  // A deep copy, valid flag included; the caller owns it.
  virtual RoleSettings* Clone() const = 0;

  // New settings for a role type name ("TS-440", "TR-440", "TK-220", "TB-220",
  // "TX-550", "QV-VLM", compared exactly), or null with a log line for any
  // other name. The caller owns the result.
  static RoleSettings* KestrovaRoleSettingsFactory(const std::string& roleType);
};

// The role device type of this board (from the board identity): ROLE_NONE
// for boards without one.
int GetRoleDeviceType();

// The conference keys of a connection array, ascending.
typedef std::vector<Presence::ConferenceKey> ConnectionList;

struct RoleKeyset {
  uint32_t keysetIndex = 0;
  ZEL::latching_state talkBtnMode = ZEL::LATCHING;
  ConnectionList connections;
  int32_t maximumVolume = 29;
  int32_t minimumVolume = 0;
  bool inUseTally = true;
  bool stackedKeyEnabled = false;
  std::string stackedKeyLabel;
  ZEL::usb_flasher_mode usbFlasherMode = ZEL::USB_FLASHER_DISABLED;
  uint8_t interlockGroup = 0;
  ZEL::secondary_talk_action secondaryTalkAction = ZEL::SECONDARY_UNASSIGNED;

  bool operator==(const RoleKeyset& o) const;
  bool operator!=(const RoleKeyset& o) const { return !(*this == o); }
};

enum RoleGpioEventType { localKeyPress = 0, connection = 1 };

// An opto input's event keeps its actions in values: one action v as [v],
// several as GPIO_SEVERAL with the list, none as an empty list. A relay's
// events use value and connections only.
struct RoleGpioEvent {
  RoleGpioEventType type = localKeyPress;
  ZEL::gpio_state value = ZEL::GPIO_NONE;
  ConnectionList connections;
  std::vector<ZEL::gpio_state> values;

  bool operator==(const RoleGpioEvent& o) const;
  bool operator!=(const RoleGpioEvent& o) const { return !(*this == o); }
};

struct RoleGpio {
  enum Type { OPTO = 0, RELAY = 1 };
  Type type = OPTO;
  uint32_t hwIndex = 0;
  std::vector<RoleGpioEvent> events;

  bool operator==(const RoleGpio& o) const;
  bool operator!=(const RoleGpio& o) const { return !(*this == o); }
};

// One port of an interface module while a document is applied.
struct RoleInterfacePort {
  int portIndex = 0;
  ZEL::Mode2W mode = ZEL::MODE2W_TARNWICK;
  bool rmkInputEnabled = true;
  bool rmkOutputEnabled = true;
  bool pgmOutputEnabled = false;
  std::string inputGain;
  std::string outputGain;
  bool gpoTriggerEnabled = true;
  bool voxEnabled = false;
  int32_t voxOffDelayMs = 500;
  ConnectionList connections;  // at most one
  std::string label;
};

struct RoleInterface {
  enum Type { NONE = -1, TL222 = 0, TL442 = 1 };
  int interfaceIndex = 0;
  Type type = NONE;
  RoleInterfacePort ports[2];
};

// Where an applied "interfaces" list is stored: the station configuration's
// interface-module port settings (slots 0 to 2, ports 0 and 1). Called
// without an HTTP client, so nothing is reported to the host.
class ModulePortStore {
 public:
  virtual ~ModulePortStore() = default;
  virtual void SetModuleType(int slot, int type) = 0;
  virtual void SetPortModuleType(int slot, int port, int type) = 0;
  virtual void SetPortLabel(int slot, int port, const std::string& label) = 0;
  virtual void SetPortInGain(int slot, int port, int32_t gain) = 0;
  virtual void SetPortOutGain(int slot, int port, int32_t gain) = 0;
  virtual void SetPortPgmMute(int slot, int port, bool mute) = 0;
  virtual void SetPortConference(int slot, int port, uint32_t conferenceKey) = 0;
  virtual void SetPortVoxOffDelay(int slot, int port, int32_t delayMs) = 0;
  virtual void SetPortVoxEnabled(int slot, int port, bool enabled) = 0;
  virtual void SetPortGpoTriggerEnabled(int slot, int port, bool enabled) = 0;
  virtual void SetPortMode(int slot, int port, int mode) = 0;
  virtual void SetPortRmkIn(int slot, int port, bool enabled) = 0;
  virtual void SetPortRmkOut(int slot, int port, bool enabled) = 0;
};

}  // namespace Config

class KestrovaRoleSettings : public Config::RoleSettings {
 public:
  // REQUIRES: deviceType is 0 to 3. The defaults of the type.
  explicit KestrovaRoleSettings(int deviceType);

  void Serialize(JSONValue& value, Config::JSONAllocator& allocator) const override;
  bool Deserialize(const std::string& context, const JSONValue& value, bool allowPartial) override;
  Config::RoleSettings* Clone() const override;

  // Every field but the valid flag, lists element by element.
  bool operator==(const KestrovaRoleSettings& o) const;
  bool operator!=(const KestrovaRoleSettings& o) const { return !(*this == o); }

  // Reads document's "interfaces" (main stations only; false at once for any
  // other type) and, when all of it reads and apply is set, stores it through
  // store. The member is then removed from document and the result is true,
  // whether or not it read.
  bool ApplyInterfaces(bool apply, const std::string& context, JSONValue& document,
                       Config::ModulePortStore& store) const;

  void PopulateDefaults();

  int GetDeviceType() const { return deviceType; }
  bool IsValid() const { return valid; }
  int GetKeysetCount() const { return static_cast<int>(keysets.size()); }
  int GetGpioCount() const { return static_cast<int>(gpios.size()); }

  // Fields are public: the role documents and the accessors of the station
  // configuration read and write them under their own lock.
  int deviceType;
  bool valid = true;
  ZEL::panel_brightness displayBrightness = ZEL::PANEL_BRIGHTNESS_MEDIUM;
  ZEL::keyset_brightness keyBrightness = ZEL::KEYSET_BRIGHTNESS_HIGH_LOW;
  ZEL::screen_saver_mode screensaverMode = ZEL::SCREEN_SAVER_CONNECTION_NAME;
  bool menuAccessEnabled = true;
  ZEL::latching_state headsetButtonMode = ZEL::TOGGLE;
  ZEL::AllTalkBtnMode allTalkBtnMode = ZEL::ALL_TALK_VISIBLE;
  ZEL::RmkMode rmkBtnMode = ZEL::RMK_VISIBLE;
  int32_t mainMinimumVolume = 0;
  int32_t mainMaximumVolume = 29;
  int32_t programMinimumVolume = 0;
  int32_t programMaximumVolume = 29;
  std::vector<Config::RoleKeyset> keysets;
  int32_t sidetoneGain = -12;
  ZEL::sidetone_control sidetoneControl = ZEL::SIDETONE_TRACKING;
  int32_t headphoneLimit = 0;  // dB: 0, -6, 6, or 12 for off
  int32_t headphoneGain = 0;
  ZEL::mic_type headsetMicType = ZEL::MIC_DYNAMIC_0;
  int32_t micHeadroom = 0;
  bool micContourFilterEnabled = false;
  std::string pgmLabel;
  bool rsPgmEnabled = true;
  int32_t pgmGain = 0;
  bool pgmVoxEnabled = true;
  bool pgmGpoTriggerEnabled = false;
  int32_t pgmVoxOffDelayMs = 500;
  int32_t pgmIfbDimLevel = 0;
  std::string saLabel;
  int32_t saGain = 0;
  bool saBtnLatchEnabled = false;
  bool saConnectionAssignModeEnabled = false;
  bool saPgmOutputEnabled = false;
  int32_t hotMicGain = 0;
  int32_t loudspeakerDimLevel = 0;
  ZEL::ELoudspeakerMute loudspeakerMute = ZEL::LOUDSPEAKER_TOGGLE_W_HSET_CTRL;
  ZEL::EShiftPageMode shiftPage;
  bool unlatchOnShiftEnabled = true;
  bool rotateDisplayEnabled = false;
  bool vibrateOnCallEnabled = false;
  Config::ConnectionList pgmAssignments;
  Config::ConnectionList saConnectionAssignments;
  std::vector<Config::RoleGpio> gpios;

 private:
  class Reader;
};

class OtherRoleSettings : public Config::RoleSettings {
 public:
  // deviceType is 4 or 5.
  explicit OtherRoleSettings(int deviceType);

  void Serialize(JSONValue& value, Config::JSONAllocator& allocator) const override;
  bool Deserialize(const std::string& context, const JSONValue& value, bool allowPartial) override;
  Config::RoleSettings* Clone() const override;

  int GetDeviceType() const { return m_deviceType; }
  bool IsValid() const { return m_valid; }
  // The held document, or null.
  const JSONDocument* GetDocument() const { return m_document.get(); }

 private:
  int m_deviceType;
  bool m_valid = true;
  std::unique_ptr<JSONDocument> m_document;
};
