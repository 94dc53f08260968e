/*
 * Adds the keyset's live talk, call, listen level and tally state to the JSON object that the base
 * class fills first.
 */
#include "ui/keysets/uikeyset.h"

void CUIKeyset::ToJson(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) const {
  CKeyset::ToJson(object, allocator);
  const char* talk = "Off";
  if (IsTalkKeyActive()) talk = GetLatchingState() == ZEL::PERMANENT || IsTalkLatched() ? "Latched" : "Pressed";
  // StringRef stores only the pointer, so talk must point to a literal.
  object.AddMember("talkBtnState", JSONValue(rapidjson::StringRef(talk)), allocator);
  // Hundredths of a percent become percent: 4550 gives 45.5.
  object.AddMember("listenLevel", JSONValue(GetListenLevelPercentValue() / 100.0), allocator);
  object.AddMember("callBtnState", JSONValue(IsCallKeyActive()), allocator);
  object.AddMember("callIndicatorState", JSONValue(IsCallIndicatorOn()), allocator);
  object.AddMember("tallyOn", JSONValue(IsTallyOn()), allocator);
}
