// The link of a conference to a program (or to the conference that an IFB
// link dims). With an IFB dim level that has a bit other than bit 7 set it is
// an IFB link. The conference end learns from its links whether it has a
// program assigned and whether that assignment is IFB.
// Thread rules: data and the two ends are guarded by the link type's data
// lock. The hook and the refresh of the conference's flags run after the
// lock is released.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "presence/item.h"
#include "presence/itemdata.h"
#include "presence/keys.h"
#include "twfc/fcsharedptr.h"

namespace Presence {

class Conference;

class ConfConfLink : public FcItem<ConferenceConfLinkKey, ConferenceConfLinkData>,
                     public FCEnableSharedFromThis<ConfConfLink> {
 public:
  static const char* GetTypeName() { return "ConfConfLink"; }

  ConfConfLink(const ConferenceConfLinkKey& key, ConferenceConfLinkData& data);
  ~ConfConfLink() override;

  void SerializeKey(JSONValue& object, JSONAllocator& allocator) override;
  // On success and a changed ifbDim: OnIFBDimLevelChanged, then the
  // conference end refreshes its program-link flags.
  bool Update(ConferenceConfLinkData& data) override;

  // Set an end once (the same object again is allowed); no hook.
  // REQUIRES: not empty, and no other object already set (fatal assertions).
  void SetConference(const FCSharedPtr<Conference>& conference);
  void SetProgram(const FCSharedPtr<Conference>& program);
  FCSharedPtr<Conference> GetConference() const;
  FCSharedPtr<Conference> GetProgram() const;

  int32_t GetIfbDim() const;
  // Any bit of ifbDim other than bit 7 set.
  bool IsIFB() const;
  static bool IsIFB(int32_t ifbDim) { return (ifbDim & ~0x80) != 0; }
  // On a change: OnIFBDimLevelChanged, then the conference's flags refresh.
  void SetIfbDim(int32_t ifbDim);

  // Leaves both ends and clears them.
  void TearDownRelationships();
  void PrintOn(std::ostream& out) const;

  // Runs with no lock of this link held whenever ifbDim changed.
  virtual void OnIFBDimLevelChanged() = 0;

 protected:
  const char* GetItemTypeName() const override { return GetTypeName(); }

 private:
  void RefreshConferenceFlags();

  FCSharedPtr<Conference> m_pConference;  // guarded by DataLock()
  FCSharedPtr<Conference> m_pProgram;     // guarded by DataLock()
};

std::ostream& operator<<(std::ostream& out, const ConfConfLink& link);

}  // namespace Presence
