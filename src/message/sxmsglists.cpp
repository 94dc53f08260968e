/*
 * Converts lists of conferences, conference links, participants and servers between repeated
 * protobuf fields and plain item vectors. A receiving constructor adopts the header, unpacks the
 * payload and has TakeItems move the entries into m_items. Serialize appends the header first,
 * then PackItems builds temporary entries from m_items, packs them and empties the repeated field
 * again. Between calls the entries therefore live only in m_items, while the protobuf structure
 * stays as the mark that a payload exists.
 */
#include "message/sxmsglists.h"

#include <boost/assert.hpp>
#include <ostream>

#include "message/sxmsgbuild.h"
#include "protobufc/sxMessage.pb-c.h"
#include "twfc/fctrace.h"

using sxbuild::Low32;
using sxbuild::NewStructure;
using sxbuild::StringOf;

namespace {

// A borrowed C string for packing only; empty gives null.
char* Borrow(const std::string& text) { return text.empty() ? nullptr : const_cast<char*>(text.c_str()); }

// Converts every received protobuf item into a member item (convert returns
// false to drop one), freeing each as soon as it is read, and leaves the
// structure's repeated field empty.
template <class ItemStructure, class Item, class Convert>
void TakeItems(size_t& count, ItemStructure**& array, std::vector<Item>& items, Convert convert) {
  // count and array refer to the structure's own fields, so they may be cleared only after the
  // loop has used them.
  items.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Item item;
    // A refused entry leaves no gap: of three entries with the second refused, two items remain,
    // in their received order.
    if (convert(*array[i], item)) items.push_back(std::move(item));
    // Kept or dropped, the entry is freed here, so convert must have copied every string it wants
    // to keep.
    protobuf_c_message_free_unpacked(&array[i]->base, nullptr);
    array[i] = nullptr;
  }
  // The array came from protobuf-c's default allocator, so free matches it. Clearing pointer and
  // count together keeps the payload's destructor from walking entries that are already gone.
  std::free(array);
  array = nullptr;
  count = 0;
}

// Fills the repeated field from the member items for one packing, then
// empties it again: the temporary items borrow the members' strings.
template <class Body, class ItemStructure, class Item, class Fill>
void PackItems(std::vector<uint8_t>& out, Body* body, size_t Body::*count, ItemStructure** Body::*array,
               void (*init)(ItemStructure*), const std::vector<Item>& items, Fill fill,
               void (*append)(std::vector<uint8_t>&, const void*)) {
  // Both vectors get their final size before an address is taken; growing structures afterwards
  // could move its entries and leave the stored pointers dangling.
  std::vector<ItemStructure> structures(items.size());
  std::vector<ItemStructure*> pointers(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // init must run before fill: it sets the descriptor that packing needs and the defaults of the
    // fields that fill does not touch.
    init(&structures[i]);
    fill(items[i], structures[i]);
    pointers[i] = &structures[i];
  }
  // The structure borrows the local arrays just for the append. With no items the count is 0 and
  // the payload is packed without entries.
  body->*count = pointers.size();
  body->*array = pointers.data();
  append(out, body);
  // Without this reset the payload's destructor would try to free the local vectors' memory and
  // the strings the items own.
  body->*count = 0;
  body->*array = nullptr;
}

}  // namespace

// ---- CSxMsgConferenceList

CSxMsgConferenceList::CSxMsgConferenceList(const std::vector<CSxConferenceItem>& items, Command command)
    : CSxMessage(command), m_items(items) {
  // Both bases have an m_data; Body:: selects the list payload's, not the header's. Its repeated
  // field stays empty here, because the items enter it only while packing.
  Body::m_data = NewStructure(sx_message__csx_msg_conference_list__init);
}

CSxMsgConferenceList::CSxMsgConferenceList(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_conference_list__descriptor, data, length) {
  // The header is adopted by now, so a payload that does not unpack leaves a message with its
  // command, no items and IsComplete false.
  if (Body::m_data == nullptr) return;
  TakeItems(Body::m_data->n_conferences, Body::m_data->conferences, m_items,
            [](const SxMessage__CSxMsgConferenceList__CSxConferenceItem& in, CSxConferenceItem& item) {
              // Only the low 32 bits survive: an id of 0x100000005 would become 5.
              item.id = Low32(in.id);
              // StringOf makes a copy, which is needed because the entry's own string is freed
              // right after this conversion. A null string becomes an empty one.
              item.name = StringOf(in.name);
              item.keyname = StringOf(in.keyname);
              item.desc = StringOf(in.desc);
              // The flag and the value are copied separately, so remove says something about the
              // received entry only when hasRemove is true.
              item.hasRemove = in.has_remove;
              item.remove = in.remove;
              item.hasPerms = in.has_perms;
              item.perms = in.perms;
              return true;
            });
}

void CSxMsgConferenceList::Serialize(std::vector<uint8_t>& out, size_t reserve) const {
  // This call has to come first: it resizes out to reserve bytes and would cut off a payload
  // appended earlier.
  CSxMessage::Serialize(out, reserve);
  if (Body::m_data == nullptr) return;
  // Although Serialize is const, packing briefly writes into the structure behind m_data, so two
  // threads must not serialize the same message at once.
  PackItems(
      out, Body::m_data, &SxMessage__CSxMsgConferenceList::n_conferences, &SxMessage__CSxMsgConferenceList::conferences,
      sx_message__csx_msg_conference_list__csx_conference_item__init, m_items,
      [](const CSxConferenceItem& item, SxMessage__CSxMsgConferenceList__CSxConferenceItem& s) {
        s.id = item.id;
        // The entry points into the item's own string, which stays valid because m_items does not
        // change during the packing.
        s.name = Borrow(item.name);
        s.keyname = Borrow(item.keyname);
        s.desc = Borrow(item.desc);
        s.has_remove = item.hasRemove;
        s.remove = item.remove;
        s.has_perms = item.hasPerms;
        s.perms = item.perms;
      },
      AppendPacked);
}

// A list that unpacked with no entries still counts as complete; a command of 0 or a payload that
// did not unpack does not.
bool CSxMsgConferenceList::IsComplete() const { return CSxMessage::IsComplete() && Body::m_data != nullptr; }

void CSxMsgConferenceList::Print(std::ostream& out) const { out << "CSxMsgConferenceList(" << GetCommand() << " )"; }

// ---- CSxMsgConferenceLinkList, CSxMsgConferenceIFBList

CSxMsgConferenceLinkList::CSxMsgConferenceLinkList(Command message, const CSxConferenceLinkItem& item)
    : CSxMessage(message), m_items(1, item) {
  // A build that disables BOOST_ASSERT, as NDEBUG does by default, takes the command unchecked.
  BOOST_ASSERT(SupportedMessage(message));
  Body::m_data = NewStructure(sx_message__csx_msg_conference_link_list__init);
}

// Without a command of its own the item goes out as CMD_CONF_LINKS_LIST; the IFB class uses the
// same body under another command.
CSxMsgConferenceLinkList::CSxMsgConferenceLinkList(const CSxConferenceLinkItem& item)
    : CSxMsgConferenceLinkList(CMD_CONF_LINKS_LIST, item) {}

CSxMsgConferenceLinkList::CSxMsgConferenceLinkList(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_conference_link_list__descriptor, data, length) {
  if (Body::m_data == nullptr) return;
  TakeItems(Body::m_data->n_conferencelinks, Body::m_data->conferencelinks, m_items,
            [](const SxMessage__CSxMsgConferenceLinkList__CSxConferenceLinkItem& in, CSxConferenceLinkItem& item) {
              const uint32_t progId = Low32(in.progid);
              // The range is tested on the plain number, after the cut to 32 bits and before a
              // ProgramKey is made from it. A refused id costs just this entry; the rest of the
              // list is still taken.
              if (!Presence::ProgramKey::IsInRange(progId)) {
                FC_TRACE(FC_TRACE_ERROR, "SxMsg",
                         "CSxMsgConferenceLinkList(): link item of conference "
                             << Low32(in.confid) << " dropped: program id " << progId << " is no program");
                return false;
              }
              item.confId = Low32(in.confid);
              item.progId = Presence::ProgramKey(progId);
              item.ifbDimLevel = in.ifbdimlevel;
              item.hasConfRequest = in.has_confrequest;
              item.confRequest = in.confrequest;
              return true;
            });
}

bool CSxMsgConferenceLinkList::SupportedMessage(Command message) {
  // No commands are listed here: the class recorded for the received command decides, so the
  // assertion in the constructor follows that record.
  return SxReceivedClassOf(message) == SxClass::CSxMsgConferenceLinkList;
}

void CSxMsgConferenceLinkList::Serialize(std::vector<uint8_t>& out, size_t reserve) const {
  CSxMessage::Serialize(out, reserve);
  if (Body::m_data == nullptr) return;
  PackItems(
      out, Body::m_data, &SxMessage__CSxMsgConferenceLinkList::n_conferencelinks,
      &SxMessage__CSxMsgConferenceLinkList::conferencelinks,
      sx_message__csx_msg_conference_link_list__csx_conference_link_item__init, m_items,
      [](const CSxConferenceLinkItem& item, SxMessage__CSxMsgConferenceLinkList__CSxConferenceLinkItem& s) {
        s.confid = item.confId;
        // The key goes back to its plain number, the reverse of the conversion in the receiving
        // constructor.
        s.progid = item.progId.GetId();
        s.ifbdimlevel = item.ifbDimLevel;
        s.has_confrequest = item.hasConfRequest;
        s.confrequest = item.confRequest;
      },
      AppendPacked);
}

bool CSxMsgConferenceLinkList::IsComplete() const { return CSxMessage::IsComplete() && Body::m_data != nullptr; }

void CSxMsgConferenceLinkList::Print(std::ostream& out) const {
  out << "CSxMsgConferenceLinkList(" << GetCommand() << " )";
}

CSxMsgConferenceIFBList::CSxMsgConferenceIFBList(const CSxConferenceLinkItem& item)
    : CSxMsgConferenceLinkList(CMD_CONF_LINKS_IFB, item) {}

// ---- CSxMsgParticipantList

CSxMsgParticipantList::CSxMsgParticipantList(const std::vector<CVParticipantItem>& items, Command command)
    : CSxMessage(command), m_items(items) {
  Body::m_data = NewStructure(sx_message__csx_msg_participant_list__init);
}

CSxMsgParticipantList::CSxMsgParticipantList(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_participant_list__descriptor, data, length) {
  if (Body::m_data == nullptr) return;
  TakeItems(Body::m_data->n_participants, Body::m_data->participants, m_items,
            [](const SxMessage__CSxMsgParticipantList__CVParticipantItem& in, CVParticipantItem& item) {
              item.id = Low32(in.id);
              item.confId = Low32(in.confid);
              item.displayname = StringOf(in.displayname);
              item.type = in.type;
              item.status = in.status;
              // From here on each optional field keeps its flag beside its value, so a 0 that was
              // sent can be told from a field that was not sent.
              item.hasCall = in.has_call;
              item.call = in.call;
              item.hasRmkToggle = in.has_rmktoggle;
              item.rmkToggle = in.rmktoggle;
              item.hasConferenceEvents = in.has_conferenceevents;
              item.conferenceEvents = in.conferenceevents;
              item.hasRoleKey = in.has_rolekey;
              item.roleKey = in.rolekey;
              return true;
            });
}

void CSxMsgParticipantList::Serialize(std::vector<uint8_t>& out, size_t reserve) const {
  CSxMessage::Serialize(out, reserve);
  if (Body::m_data == nullptr) return;
  PackItems(
      out, Body::m_data, &SxMessage__CSxMsgParticipantList::n_participants,
      &SxMessage__CSxMsgParticipantList::participants, sx_message__csx_msg_participant_list__cvparticipant_item__init,
      m_items,
      [](const CVParticipantItem& item, SxMessage__CSxMsgParticipantList__CVParticipantItem& s) {
        s.id = item.id;
        s.confid = item.confId;
        s.displayname = Borrow(item.displayname);
        s.type = item.type;
        s.status = item.status;
        // The flag decides whether protobuf-c packs the value: with hasCall false, call is left
        // out whatever it holds.
        s.has_call = item.hasCall;
        s.call = item.call;
        s.has_rmktoggle = item.hasRmkToggle;
        s.rmktoggle = item.rmkToggle;
        s.has_conferenceevents = item.hasConferenceEvents;
        s.conferenceevents = item.conferenceEvents;
        s.has_rolekey = item.hasRoleKey;
        s.rolekey = item.roleKey;
      },
      AppendPacked);
}

bool CSxMsgParticipantList::IsComplete() const { return CSxMessage::IsComplete() && Body::m_data != nullptr; }

void CSxMsgParticipantList::Print(std::ostream& out) const { out << "CSxMsgParticipantList(" << GetCommand() << " )"; }

// ---- CSxMsgServerList

CSxMsgServerList::CSxMsgServerList(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_server_list__descriptor, data, length) {
  if (Body::m_data == nullptr) return;
  TakeItems(Body::m_data->n_servers, Body::m_data->servers, m_items,
            [](const SxMessage__CSxMsgServerList__CSxServerItem& in, CSxServerItem& item) {
              item.id = Low32(in.id);
              item.name = StringOf(in.name);
              item.ip = StringOf(in.ip);
              item.hasOxp = in.has_oxp;
              // Assigned only when an address was sent; otherwise item.oxp keeps the value its
              // default constructor gave it.
              if (in.has_oxp) item.oxp = OXPAddress(in.oxp);
              item.hasLocal = in.has_local;
              item.local = in.local;
              item.hasLinkmaster = in.has_linkmaster;
              item.linkmaster = in.linkmaster;
              item.hasConnectionstatus = in.has_connectionstatus;
              item.connectionstatus = in.connectionstatus;
              item.hasUpdatenetworksettings = in.has_updatenetworksettings;
              item.updatenetworksettings = in.updatenetworksettings;
              // Unlike its neighbours this field has no separate flag in the item: an entry
              // without it and one that sends false both end up as false.
              item.potentiallyoffline = in.has_potentiallyoffline && in.potentiallyoffline;
              item.hasStackbase = in.has_stackbase;
              item.stackbase = in.stackbase;
              return true;
            });
}

void CSxMsgServerList::Serialize(std::vector<uint8_t>& out, size_t reserve) const {
  CSxMessage::Serialize(out, reserve);
  if (Body::m_data == nullptr) return;
  PackItems(
      out, Body::m_data, &SxMessage__CSxMsgServerList::n_servers, &SxMessage__CSxMsgServerList::servers,
      sx_message__csx_msg_server_list__csx_server_item__init, m_items,
      [](const CSxServerItem& item, SxMessage__CSxMsgServerList__CSxServerItem& s) {
        s.id = item.id;
        s.name = Borrow(item.name);
        s.ip = Borrow(item.ip);
        s.has_oxp = item.hasOxp;
        // The value is read even when the item has no address; has_oxp false then keeps it out of
        // the packed bytes.
        s.oxp = item.oxp.GetValue();
        s.has_local = item.hasLocal;
        s.local = item.local;
        s.has_linkmaster = item.hasLinkmaster;
        s.linkmaster = item.linkmaster;
        s.has_connectionstatus = item.hasConnectionstatus;
        s.connectionstatus = item.connectionstatus;
        s.has_updatenetworksettings = item.hasUpdatenetworksettings;
        s.updatenetworksettings = item.updatenetworksettings;
        // One bool fills both flag and value, so true is sent as true and false is not sent at
        // all. A received explicit false would thus be packed again as an absent field, which
        // reads back the same.
        s.has_potentiallyoffline = item.potentiallyoffline;
        s.potentiallyoffline = item.potentiallyoffline;
        s.has_stackbase = item.hasStackbase;
        s.stackbase = item.stackbase;
      },
      AppendPacked);
}

bool CSxMsgServerList::IsComplete() const { return CSxMessage::IsComplete() && Body::m_data != nullptr; }

// Writes the command alone, so the server names and addresses in m_items do not reach a trace
// through it.
void CSxMsgServerList::Print(std::ostream& out) const { out << "CSxMsgServerList(" << GetCommand() << " )"; }
