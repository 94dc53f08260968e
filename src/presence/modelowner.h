// What items call back into when they leave the model: the owner of the
// presence collections (the presence manager) deletes the items that hang on
// a leaving item. Items see only this interface, so the items do not depend
// on the manager.
// Thread rules: called from the thread that tears an item down, with no
// item data lock and no collection lock of the caller held.
#pragma once

#include "presence/keys.h"
#include "twfc/fcsharedptr.h"

namespace Presence {

class ParticipantConfLink;
class ConfConfLink;

class ModelOwner {
 public:
  virtual ~ModelOwner() = default;
  // Each returns true when the item was deleted from the model.
  virtual bool DeleteParticipant(const ParticipantKey& key) = 0;
  virtual bool DeleteParticipantConfLink(const FCSharedPtr<ParticipantConfLink>& link) = 0;
  // Deletes the links of the participant that lack one of their ends; true
  // when all were deleted (also when there were none).
  virtual bool DeleteIncompleteParticipantConfLink(const ParticipantKey& key) = 0;
  virtual bool DeleteConfConfLink(const FCSharedPtr<ConfConfLink>& link) = 0;
};

}  // namespace Presence
