/*
 * Turns TXT records into typed items and back. The constructors pick the keys they know from the
 * entries of ReadTxt, and Serialize writes the same keys through a TxtRecordWriter. A key must be
 * spelled alike in both places, or its field is lost on the way back.
 */
#include "discovery/items.h"

#include "twfc/fcstring.h"

namespace discovery {

ServerItem::ServerItem(const std::string& instanceName, const uint8_t* txt, size_t length) : Item(instanceName) {
  for (const TxtEntry& entry : ReadTxt(txt, length)) {
    if (entry.key == "id") {
      id = entry.ValueAsHex64();
    } else if (entry.key == "version") {
      version = entry.value;
    }
  }
}

void ServerItem::Serialize(TxtRecordWriter& writer) const {
  // An unset id is kNoId and goes out as sixteen "f" digits, which read back as kNoId.
  writer.AddHex64("id", id);
  writer.AddString("version", version);
}

bool ServerItem::Differs(const Item& other) const {
  const auto* server = dynamic_cast<const ServerItem*>(&other);
  // The null test comes first: the cast yields null for another item type, and the later terms
  // dereference it.
  return server == nullptr || server->id != id || server->version != version || server->name != name;
}

PairingInfoItem::PairingInfoItem(const std::string& instanceName, const uint8_t* txt, size_t length)
    : Item(instanceName) {
  for (const TxtEntry& entry : ReadTxt(txt, length)) {
    if (entry.key == "endpointType") {
      // The digits are hexadecimal: type 18 is written as "12" and read back as 18.
      endpointType = static_cast<uint32_t>(entry.ValueAsHex64());
    } else if (entry.key == "softwareVersion") {
      softwareVersion = entry.value;
    } else if (entry.key == "powerlineAdapter") {
      powerlineAdapter = entry.value == "yes";
    }
  }
}

void PairingInfoItem::Serialize(TxtRecordWriter& writer) const {
  writer.AddHex("endpointType", endpointType);
  writer.AddString("softwareVersion", softwareVersion);
  writer.AddString("powerlineAdapter", powerlineAdapter ? "yes" : "no");
}

bool PairingInfoItem::Differs(const Item& other) const {
  const auto* pairing = dynamic_cast<const PairingInfoItem*>(&other);
  return pairing == nullptr || pairing->endpointType != endpointType || pairing->softwareVersion != softwareVersion ||
         pairing->powerlineAdapter != powerlineAdapter || pairing->name != name;
}

}  // namespace discovery
