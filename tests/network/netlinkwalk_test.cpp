/*
 * Checks how a routing netlink datagram is split into messages and attributes, and that false
 * lengths inside it end the reading early. Datagram builds the bytes, WalkNetlinkDatagram goes
 * through them and calls a visitor, and Recorder turns the visitor calls into words of one string.
 * A single comparison thus covers which calls came, with what values and in what order. Most false
 * lengths have to be written after the message or attribute is complete, because Datagram sets the
 * length again whenever it adds to a message.
 */
#include "network/netlinkwalk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netlink_datagrams.h"

namespace {

using netlink_test::Datagram;

// What the walk reported, a word a call.
class Recorder : public network::NetlinkVisitor {
 public:
  void OnLink(bool added) override { Say(added ? "newlink" : "dellink"); }
  void OnAddressMessage(bool added) override { Say(added ? "newaddr" : "deladdr"); }
  void OnOtherFamilyAddress(bool added) override { Say(added ? "newaddr-other" : "deladdr-other"); }
  void OnLocalAddress(bool added, uint32_t index, uint8_t prefix, const uint8_t a[4]) override {
    Say(std::string(added ? "+" : "-") + "local@" + std::to_string(index) + "/" + std::to_string(prefix) + "=" +
        std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]));
  }
  void OnOtherAttribute(uint16_t type, size_t length) override {
    Say("attr" + std::to_string(type) + ":" + std::to_string(length));
  }
  void OnRoute(bool added) override { Say(added ? "newroute" : "delroute"); }
  void OnOtherMessage(uint16_t type) override { Say("other" + std::to_string(type)); }
  // The space goes before each word but the first, so the expected strings need none at either
  // end.
  void Say(const std::string& word) { text += (text.empty() ? "" : " ") + word; }
  std::string text;
};

std::string Walk(const std::vector<uint8_t>& bytes, size_t* count = nullptr) {
  Recorder r;
  const size_t n = network::WalkNetlinkDatagram(bytes.data(), bytes.size(), r);
  if (count) *count = n;
  return r.text;
}

TEST(NetlinkWalkTest, MessagesOfADatagramInOrder) {
  Datagram d;
  d.Address(true, 3, {192, 168, 5, 7}, 24);
  // An address message of another family is reported by one call and its attributes are passed
  // over: the 16-byte attribute below leaves no word in the expected text.
  d.Message(20);
  d.AddressHeader(10, 64, 3);  // IPv6
  d.Attribute(1, std::vector<uint8_t>(16, 0xfe));
  d.Link(true);
  d.Link(false);
  d.Message(24);
  d.Message(25);
  // This message does not end the walk; it is reported as other3 and the messages behind it are
  // still read.
  d.Message(3);  // NLMSG_DONE
  d.Address(false, 2, {10, 0, 0, 1}, 8);
  d.Message(21);
  d.AddressHeader(2, 24, 2);
  // Only a four-byte value is reported as a local address. This one comes out as attr2:16, so a
  // visitor never gets four bytes cut from a longer value.
  d.Attribute(2, std::vector<uint8_t>(16, 1));  // IFA_LOCAL of the wrong length
  // The reported length is 5, without the three bytes of padding, yet the walk must skip the
  // padding to find the next attribute.
  d.Attribute(3, {'e', 't', 'h', '0', 0});      // IFA_LABEL, padded
  d.Attribute(6, std::vector<uint8_t>(16, 0));  // IFA_CACHEINFO
  d.Attribute(200, {1, 2, 3, 4});
  size_t count = 0;
  EXPECT_EQ(Walk(d.Bytes(), &count),
            "newaddr attr1:4 +local@3/24=192.168.5.7 newaddr-other newlink dellink newroute delroute other3 "
            "deladdr attr1:4 -local@2/8=10.0.0.1 deladdr attr2:16 attr3:5 attr6:16 attr200:4");
  EXPECT_EQ(count, 9u);
}

TEST(NetlinkWalkTest, LengthsThatLieEndTheWalkWithoutReadingPastTheBuffer) {
  struct Case {
    const char* name;
    std::function<void(Datagram&)> build;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"empty datagram", [](Datagram&) {}, ""},
      {"message longer than the datagram",
       [](Datagram& d) {
         d.Address(true, 2, {10, 0, 0, 1});
         // The message really has 40 bytes: 16 of header, 8 of address header and two attributes
         // of 8.
         d.SetLength(0, 4096);
       },
       ""},
      {"message shorter than its header",
       [](Datagram& d) {
         d.Link(true);
         d.SetLength(0, 15);
       },
       ""},
      {"second message truncated",
       [](Datagram& d) {
         d.Link(true);
         const size_t second = d.Message(24);
         d.SetLength(second, 64);
       },
       "newlink"},
      {"address message without room for its header",
       [](Datagram& d) {
         const size_t at = d.Message(20);
         d.AddressHeader(2, 24, 2);
         // A length of 20 leaves 4 bytes for an address header that needs 8. The link message
         // behind it is not reported either: offset 20 lies inside the address header, so no
         // message starts there.
         d.SetLength(at, 20);
         d.Link(true);
       },
       ""},
      {"attribute longer than its message; the next message is still read",
       [](Datagram& d) {
         d.Message(20);
         d.AddressHeader(2, 24, 2);
         const size_t attribute = d.Size();
         d.Attribute(2, {10, 0, 0, 1});
         // Only the attribute's length is false. The message keeps its right length, so the walk
         // can drop the rest of its attributes and still find the next message.
         d.SetAttributeLength(attribute, 200);
         d.Address(true, 3, {10, 0, 0, 2});
       },
       "newaddr newaddr attr1:4 +local@3/24=10.0.0.2"},
      {"attribute shorter than its header",
       [](Datagram& d) {
         d.Message(20);
         d.AddressHeader(2, 24, 2);
         const size_t attribute = d.Size();
         d.Attribute(2, {10, 0, 0, 1});
         // An attribute's length includes its own four-byte header, so 3 can never be right.
         d.SetAttributeLength(attribute, 3);
       },
       "newaddr"},
      {"attribute header cut by the message's end",
       [](Datagram& d) {
         const size_t at = d.Message(20);
         d.AddressHeader(2, 24, 2);
         d.Attribute(2, {10, 0, 0, 1});
         // Of the attribute's four header bytes only two lie inside the message, so its length and
         // type must not be used although the buffer goes on.
         d.SetLength(at, 16 + 8 + 2);
       },
       "newaddr"},
  };
  for (const auto& c : cases) {
    Datagram d;
    c.build(d);
    // An exact copy on the heap, so that a read past its end is caught by
    // the sanitizers.
    std::vector<uint8_t> exact(d.Bytes());
    EXPECT_EQ(Walk(exact), c.expected) << c.name;
  }
}

TEST(NetlinkWalkTest, UnalignedBuffer) {
  Datagram d;
  d.Address(true, 7, {172, 23, 0, 9}, 16);
  // The extra byte lets the datagram start one past the vector's aligned storage, at an odd
  // address, where reading its fields through a cast pointer would be undefined behaviour.
  std::vector<uint8_t> shifted(d.Size() + 1);
  std::memcpy(shifted.data() + 1, d.Bytes().data(), d.Size());
  Recorder r;
  network::WalkNetlinkDatagram(shifted.data() + 1, d.Size(), r);
  EXPECT_EQ(r.text, "newaddr attr1:4 +local@7/16=172.23.0.9");
}

}  // namespace
