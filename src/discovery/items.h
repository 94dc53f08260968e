// The typed items behind DNS-SD TXT records: a main station or voice router
// that the station browses for ("_tw-kv-oxr._udp": keys "id" and "version"),
// and the station's own pairing record ("_tw-kv_device._tcp": keys
// "endpointType", "softwareVersion" and "powerlineAdapter").
// Thread rules: plain values; browsers hand them out as shared pointers to
// const-used items, never changed after they were built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/txtrecord.h"

namespace discovery {

class Item {
 public:
  Item() = default;
  explicit Item(std::string instanceName) : name(std::move(instanceName)) {}
  virtual ~Item() = default;

  // Compares the instance names only.
  virtual bool operator!=(const Item& other) const { return name != other.name; }
  // Writes the item's keys.
  virtual void Serialize(TxtRecordWriter& writer) const = 0;
  // True when any field of the two items differs (an item of another type
  // always differs).
  virtual bool Differs(const Item& other) const = 0;

  // The DNS-SD instance name.
  std::string name;
};

class ServerItem : public Item {
 public:
  static constexpr uint64_t kNoId = ~static_cast<uint64_t>(0);

  ServerItem() = default;
  // From a resolved TXT record (a malformed one reads as empty): "id" in
  // hexadecimal, "version" as it stands; a later duplicate key wins, other
  // keys are ignored.
  ServerItem(const std::string& instanceName, const uint8_t* txt, size_t length);

  void Serialize(TxtRecordWriter& writer) const override;
  bool Differs(const Item& other) const override;
  bool HasValidId() const { return id != kNoId; }

  uint64_t id = kNoId;
  std::string version;
};

class PairingInfoItem : public Item {
 public:
  PairingInfoItem() = default;
  // Only for the browser's sake (a station never browses for pairing
  // records): the fields from a TXT record.
  PairingInfoItem(const std::string& instanceName, const uint8_t* txt, size_t length);

  void Serialize(TxtRecordWriter& writer) const override;
  bool Differs(const Item& other) const override;
  // Pairing records carry no id: matched by name.
  bool HasValidId() const { return false; }
  uint64_t id = ServerItem::kNoId;

  // 18 beltpack, 14 remote station, 15 speaker station.
  uint32_t endpointType = 0;
  std::string softwareVersion;
  bool powerlineAdapter = false;
};

}  // namespace discovery
