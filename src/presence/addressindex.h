// The participants of a collection by OXP address, so that a login finds
// whether its address is known without walking every participant. It
// answers as a walk in key order would: with the participant of the lowest
// key among those that share the address. A merge that moves a participant
// to another address is followed once the merge's hooks have run; inside
// those hooks the participant is still found under its old address.
// Thread rules: attached to one participant collection (AttachIndex), which
// feeds it under the collection's lock; Find may be called from any thread,
// also while the caller holds the collection's lock or runs in a hook under
// it. m_mutex is the innermost lock of the presence model: nothing else is
// taken or called while it is held.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "presence/collection.h"
#include "presence/oxpaddress.h"
#include "presence/participant.h"
#include "twfc/fcsharedptr.h"

namespace Presence {

class ParticipantAddressIndex : public ItemCollectionIndex<Participant> {
 public:
  // The participant of the lowest key with that address, or empty.
  FCSharedPtr<Participant> Find(const OXPAddress& address) const;

  void Inserted(const FCSharedPtr<Participant>& item) override;
  void Merged(const FCSharedPtr<Participant>& item) override;
  void Erased(const FCSharedPtr<Participant>& item) override;
  void Cleared() override;

 private:
  // The participants of one address in key order; nearly always just one.
  using Bucket = std::vector<FCSharedPtr<Participant>>;

  // Both REQUIRE m_mutex held.
  void File(const FCSharedPtr<Participant>& item, OXPAddress address);
  void Unfile(const ParticipantKey& key, OXPAddress address);

  mutable std::mutex m_mutex;
  // The address each participant is filed under, by key id: an item's old
  // address can no longer be read from it once a merge has changed it.
  std::unordered_map<uint32_t, OXPAddress> m_addressOf;  // guarded by m_mutex
  std::unordered_map<uint64_t, Bucket> m_byAddress;      // guarded by m_mutex
};

}  // namespace Presence
