/*
 * Finds a participant by address through two maps kept in step under one mutex: from participant
 * id to the address it is filed under, and from address to a bucket of participants sorted by key.
 * Inserted, Merged, Erased and Cleared keep them current through File and Unfile.
 */
#include "presence/addressindex.h"

#include <algorithm>

namespace Presence {
namespace {

bool KeyBefore(const FCSharedPtr<Participant>& item, const ParticipantKey& key) { return item->GetKey() < key; }

}  // namespace

FCSharedPtr<Participant> ParticipantAddressIndex::Find(const OXPAddress& address) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_byAddress.find(address.GetValue());
  // No empty bucket is ever kept, so front() is valid; it is the participant with the lowest key.
  return found == m_byAddress.end() ? nullptr : found->second.front();
}

void ParticipantAddressIndex::Inserted(const FCSharedPtr<Participant>& item) {
  // Read before our lock: the item's data lock must never be taken inside it.
  const OXPAddress address = item->GetOXPAddress();
  std::lock_guard<std::mutex> lock(m_mutex);
  auto filed = m_addressOf.find(item->GetKey().GetId());
  // Removal goes by the address on file, as the item's own may have changed since. This also keeps
  // a repeated insert from filing an id twice.
  if (filed != m_addressOf.end()) Unfile(item->GetKey(), filed->second);
  File(item, address);
}

void ParticipantAddressIndex::Merged(const FCSharedPtr<Participant>& item) {
  const OXPAddress address = item->GetOXPAddress();
  std::lock_guard<std::mutex> lock(m_mutex);
  auto filed = m_addressOf.find(item->GetKey().GetId());
  if (filed != m_addressOf.end()) {
    if (filed->second == address) return;
    Unfile(item->GetKey(), filed->second);
  }
  File(item, address);
}

void ParticipantAddressIndex::Erased(const FCSharedPtr<Participant>& item) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto filed = m_addressOf.find(item->GetKey().GetId());
  if (filed == m_addressOf.end()) return;
  Unfile(item->GetKey(), filed->second);
}

void ParticipantAddressIndex::Cleared() {
  // Let go of the participants after our lock: the last reference may be
  // ours, and a participant's destructor must not run inside it.
  std::unordered_map<uint32_t, OXPAddress> addressOf;
  std::unordered_map<uint64_t, Bucket> byAddress;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_addressOf.swap(addressOf);
  m_byAddress.swap(byAddress);
}

void ParticipantAddressIndex::File(const FCSharedPtr<Participant>& item, OXPAddress address) {
  Bucket& bucket = m_byAddress[address.GetValue()];
  // Keeps the bucket sorted: key 5 added to 3 and 9 goes between them, and Find still returns 3.
  bucket.insert(std::lower_bound(bucket.begin(), bucket.end(), item->GetKey(), KeyBefore), item);
  m_addressOf[item->GetKey().GetId()] = address;
}

// The address is taken by value because callers pass the map entry that the first erase destroys.
void ParticipantAddressIndex::Unfile(const ParticipantKey& key, OXPAddress address) {
  m_addressOf.erase(key.GetId());
  auto found = m_byAddress.find(address.GetValue());
  if (found == m_byAddress.end()) return;
  Bucket& bucket = found->second;
  auto at = std::lower_bound(bucket.begin(), bucket.end(), key, KeyBefore);
  // lower_bound may stop at a later key, so equality is checked before erasing.
  if (at != bucket.end() && (*at)->GetKey() == key) bucket.erase(at);
  if (bucket.empty()) m_byAddress.erase(found);
}

}  // namespace Presence
