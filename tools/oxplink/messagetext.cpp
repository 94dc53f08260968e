/*
 * Translates session messages between link payloads and one-line text. FormatMessageLine decodes a
 * payload and prints its command number, class name and fields; ParseMessageLine reads the same
 * shape, checks the class against the command and has Build make the message before it is
 * serialized behind the two addresses. List messages have a printed form but are not built from
 * it: they are sent as "hex BYTES", which goes past Build. Both directions ask sxMsgCreator for
 * the class name, so the name printed for a command is the name expected for it.
 */
#include "oxplink/messagetext.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "factory/sxMsgCreator.h"
#include "message/sxmessage.h"
#include "message/sxmsglists.h"
#include "message/sxmsgtext.h"
#include "message/sxmsgvalues.h"
#include "presence/oxpaddress.h"

namespace oxplink {
namespace {

// Two lower-case digits a byte with single blanks between, a form that ParseHexBytes reads back.
std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// The items of the lists a host sends, whose trace form names none:
// "ID 'NAME' PERMS; ...", "ID CONFERENCE TYPE STATUS 'NAME'; ..." and
// "CONFERENCE PROGRAM DIM REQUEST; ...".
bool ListFields(const CSxMessage& message, std::string* fields) {
  std::ostringstream out;
  if (const auto* list = dynamic_cast<const CSxMsgConferenceList*>(&message)) {
    for (const CSxConferenceItem& item : list->GetConferences()) {
      // The stream position is above 0 once something has been written, so the separator comes
      // before each item but the first.
      out << (out.tellp() > 0 ? "; " : "") << item.id << " '" << item.name << "'";
      if (item.hasPerms) out << " " << item.perms;
      if (item.hasRemove && item.remove) out << " remove";
    }
  } else if (const auto* people = dynamic_cast<const CSxMsgParticipantList*>(&message)) {
    for (const CVParticipantItem& item : people->GetParticipants()) {
      out << (out.tellp() > 0 ? "; " : "") << item.id << " " << item.confId << " " << item.type << " " << item.status
          << " '" << item.displayname << "'";
    }
  } else if (const auto* links = dynamic_cast<const CSxMsgConferenceLinkList*>(&message)) {
    for (const auto& item : links->GetConferenceLinks()) {
      out << (out.tellp() > 0 ? "; " : "") << item.confId << " " << item.progId.GetId() << " " << item.ifbDimLevel;
      if (item.hasConfRequest) out << " " << item.confRequest;
    }
  } else {
    // Tells Fields to use the message's own trace form. An empty list still returns true and gives
    // empty text.
    return false;
  }
  *fields = out.str();
  return true;
}

// The fields of the trace form: what stands between "Request( " and the
// closing parenthesis.
std::string Fields(const CSxMessage& message) {
  std::string listed;
  if (ListFields(message, &listed)) return listed;
  std::ostringstream out;
  message.Print(out);
  const std::string text = out.str();
  // From "...Request( 5, 7 )" this leaves "5, 7". The parenthesis goes first, then a single blank,
  // so further blanks at the end of a text field survive. Text without the marker gives no fields.
  const std::string open = "Request( ";
  const size_t at = text.find(open);
  if (at == std::string::npos) return "";
  std::string fields = text.substr(at + open.size());
  if (!fields.empty() && fields.back() == ')') fields.pop_back();
  if (!fields.empty() && fields.back() == ' ') fields.pop_back();
  return fields;
}

bool ParseU64(const std::string& text, int base, uint64_t* out) {
  // strtoull would skip a blank and accept a sign, turning "-1" into the largest 64-bit number, so
  // these are refused before the call.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// "a, b, c" into exactly `count` numbers.
bool ParseValues(const std::string& fields, size_t count, uint64_t* values) {
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t comma = fields.find(',', start);
    // A comma must follow each item but the last. For two values, "1" fails at the first item and
    // "1, 2, 3" at the second.
    if ((comma == std::string::npos) != (i + 1 == count)) return false;
    std::string item = fields.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    // Values before a bad item have already been stored, so the array is of use only when the
    // result is true.
    if (!ParseU64(item, 10, &values[i])) return false;
    start = comma + 1;
  }
  return true;
}

// Blanks are dropped wherever they stand, so "01 02", "0102" and "0 10 2" all give the bytes 1 and
// 2. *out is appended to, and only after the whole text has passed.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  std::string digits;
  for (char c : text) {
    if (c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.empty() || digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    out->push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return true;
}

// Makes a message from its class name and fields, or returns null with a reason. A branch whose
// fields or command do not fit falls through to the common error at the end; an unlisted class
// gets its own.
std::unique_ptr<CSxMessage> Build(CSxMessage::Command command, const std::string& cls, const std::string& fields,
                                  std::string* error) {
  uint64_t v[4] = {};
  // Several class names share one C++ type, which takes 64-bit values; the name decides how many
  // numbers the fields must hold.
  if (cls == "CSxMsg1x8" || cls == "CSxMsg1x4") {
    if (ParseValues(fields, 1, v)) return std::make_unique<CSxMsg1x8>(command, v[0]);
  } else if (cls == "CSxMsg2x8" || cls == "CSxMsg2x4" || cls == "CSxMsg8_4") {
    if (ParseValues(fields, 2, v)) return std::make_unique<CSxMsg2x8>(command, v[0], v[1]);
  } else if (cls == "CSxMsg4x8" || cls == "CSxMsg4x4") {
    if (ParseValues(fields, 4, v)) return std::make_unique<CSxMsg4x8>(command, v[0], v[1], v[2], v[3]);
  } else if (cls == "CSxMsgStr") {
    if (CSxMsgStr::SupportedMessage(command)) return std::make_unique<CSxMsgStr>(command, fields);
  } else if (cls == "CSxMsgChat" || cls == "CSxMsgInvite") {
    // "ID, 'NAME, 'TEXT" and "ID, 'NAME, '": the id in hex.
    const size_t first = fields.find(", '");
    // The search resumes 3 characters on, the length of the separator. "1f, 'desk, 'one, 'two"
    // gives id 0x1f, name "desk" and text "one, 'two": only the first two separators split, so the
    // text may contain more.
    const size_t second = first == std::string::npos ? first : fields.find(", '", first + 3);
    uint64_t id = 0;
    if (second != std::string::npos && ParseU64(fields.substr(0, first), 16, &id)) {
      const std::string name = fields.substr(first + 3, second - first - 3);
      const std::string rest = fields.substr(second + 3);
      if (cls == "CSxMsgChat" && command == CSxMsgChat::kChat) return std::make_unique<CSxMsgChat>(id, name, rest);
      // An invite ends with an empty third part, so anything after the last separator is refused
      // instead of being dropped.
      if (cls == "CSxMsgInvite" && CSxMsgInvite::SupportedMessage(command) && rest.empty()) {
        return std::make_unique<CSxMsgInvite>(command, id, name);
      }
    }
  } else {
    *error = "messages of class " + cls + " are sent as 'hex BYTES'";
    return nullptr;
  }
  *error = "fields '" + fields + "' do not fit " + cls + " for command " + std::to_string(command);
  return nullptr;
}

}  // namespace

std::string FormatMessageLine(const uint8_t* payload, size_t length) {
  // CreateFromFrame hands back a raw pointer; the unique_ptr takes it over and frees it on each
  // return path.
  std::unique_ptr<CSxMessage> message(sxMsgCreator::CreateFromFrame(payload, length, nullptr, nullptr));
  if (!message) {
    // Secret-bearing bytes are never dumped, even when refused.
    if (SxMessageCarriesSecret(payload, length)) return "? refused [secret, " + std::to_string(length) + " bytes]";
    return "? refused " + Hex(payload, length);
  }
  const CSxMessage::Command command = message->GetCommand();
  const char* cls = sxMsgCreator::ClassNameOf(command);
  return std::to_string(command) + " " + (cls != nullptr ? cls : "?") + " " + Fields(*message);
}

// On success the payload holds the sender's address in bytes 0 to 7, the receiver's in 8 to 15,
// and the message from byte 16.
bool ParseMessageLine(const std::string& line, uint64_t from, uint64_t to, std::vector<uint8_t>* payload,
                      std::string* error) {
  // Cleared at the start and again where a later step fails, so a false result leaves the payload
  // empty.
  payload->clear();
  // This form goes round the command and class lookup; past the hex digits themselves, only the
  // size is checked.
  if (line.rfind("hex ", 0) == 0) {
    std::vector<uint8_t> message;
    if (!ParseHexBytes(line.substr(4), &message)) {
      *error = "malformed hex bytes";
      return false;
    }
    uint8_t address[8];
    OXPAddress(from).ToBytes(address);
    // The same 8-byte buffer serves both addresses, so the first has to be copied out before the
    // second is written.
    payload->assign(address, address + 8);
    OXPAddress(to).ToBytes(address);
    payload->insert(payload->end(), address, address + 8);
    payload->insert(payload->end(), message.begin(), message.end());
    if (!SxMessageFitsLinkFrame(payload->data(), payload->size())) {
      *error = "message too large for one link frame";
      payload->clear();
      return false;
    }
    return true;
  }
  const size_t space1 = line.find(' ');
  const size_t space2 = space1 == std::string::npos ? space1 : line.find(' ', space1 + 1);
  uint64_t command = 0;
  // With no blank in the line, the whole of it is read as the number, and the last test refuses it
  // for lack of a class. The upper limit keeps the command within 32 bits before the casts to
  // Command below.
  if (!ParseU64(line.substr(0, space1), 10, &command) || command == 0 || command > 0xFFFFFFFFu ||
      space1 == std::string::npos) {
    *error = "expected 'COMMAND CLASS FIELDS' or 'hex BYTES'";
    return false;
  }
  const std::string cls =
      line.substr(space1 + 1, space2 == std::string::npos ? std::string::npos : space2 - space1 - 1);
  // Fields may be missing, as in "12 CSxMsgStr", and are then empty. Otherwise they are the rest
  // of the line, inner blanks included.
  const std::string fields = space2 == std::string::npos ? "" : line.substr(space2 + 1);
  const char* expected = sxMsgCreator::ClassNameOf(static_cast<CSxMessage::Command>(command));
  if (expected == nullptr) {
    *error = "command " + std::to_string(command) + " is not a session message the station accepts";
    return false;
  }
  // The class could be derived from the command alone; asking for both catches a mistyped command
  // number before anything is sent.
  if (cls != expected) {
    *error = "command " + std::to_string(command) + " is a " + expected + ", not a " + cls;
    return false;
  }
  std::unique_ptr<CSxMessage> message = Build(static_cast<CSxMessage::Command>(command), cls, fields, error);
  if (!message) return false;
  *payload = SerializeSxMessage(OXPAddress(from), OXPAddress(to), *message);
  // An empty payload is how SerializeSxMessage reports a message that does not fit.
  if (payload->empty()) {
    *error = "message too large for one link frame";
    return false;
  }
  return true;
}

}  // namespace oxplink
