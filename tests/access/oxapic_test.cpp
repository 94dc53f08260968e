// The SOAP client against the loopback service: what it sends (checked by
// xmllint against the service's element names and order), what it reads
// back, the mapping of faults and time-outs, and the TLS checks.
#include "access/oxapic.h"

#include <signal.h>

#include <sstream>

#include "access_fixtures.h"
#include "oxapisim/oxapiloopbackserver.h"
#include "support/sim_root.h"

using access_test::Certificates;

namespace {

// A client that reads its reply from memory.
struct StreamClient {
  // The endpoint only has to pass the client's own check, since the constructor's body puts the
  // two streams in place of the network. One object serves one reply, because a call uses up the
  // reply stream by reading it.
  explicit StreamClient(const std::string& replyText) : reply(replyText), client("127.0.0.1:1") {
    client.UseStreamsInsteadOfNetwork(&reply, &sent);
  }
  // Both streams are declared before client, so they exist before it is built and are destroyed
  // after it; client works on their addresses.
  std::istringstream reply;
  std::ostringstream sent;
  COxapiC client;
};

class OxapiTest : public ::testing::Test {
 protected:
  // A write to a socket whose other end has closed raises SIGPIPE, which by default ends the whole
  // process. When it is ignored, the write fails with an error instead. gtest runs this before the
  // first test of this suite and again for the suites derived from the fixture; the setting stays
  // in force for the rest of the process.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  // The plain HTTP tests leave keyFile empty; the TLS tests pass a key file and then connect
  // through SecureEndpoint. The function returns void because ASSERT_TRUE can only be used in such
  // a function.
  void StartServer(const std::string& keyFile = std::string()) {
    OxapiLoopbackServer::Options options;
    options.keyFile = keyFile;
    m_server.reset(new OxapiLoopbackServer(options));
    std::string error;
    ASSERT_TRUE(m_server->Start(&error)) << error;
  }
  // Both endpoint helpers read the port from the server object, so StartServer has to come first:
  // m_server is null until then.
  std::string PlainEndpoint() const { return "127.0.0.1:" + std::to_string(m_server->Port()); }
  std::string SecureEndpoint() const { return "https://127.0.0.1:" + std::to_string(m_server->Port()); }

  // Destroyed after the test body, so the server outlives the clients, which are locals of the
  // tests.
  std::unique_ptr<OxapiLoopbackServer> m_server;
};

TEST_F(OxapiTest, RefusedEndpointsMakeEveryCallFailWithoutTraffic) {
  // The server runs so that traffic would be noticed: the second endpoint below carries its real
  // port, and Requests() must still be empty after the loop.
  StartServer();
  for (const std::string& endpoint :
       {std::string(), ":" + std::to_string(m_server->Port()), "127.0.0.1:" + std::string(1024 - 10, '1')}) {
    COxapiC client(endpoint);
    EXPECT_FALSE(client.IsValid()) << endpoint;
    OxapiUserAuthResponse user;
    OxapiChannelAuthResponse channel;
    std::vector<OxapiSoftwareFile> list;
    EXPECT_EQ(-1, client.AuthenticateSoftsetUser("u", "p", "v", "a", 1, &user));
    EXPECT_EQ(-1, client.AuthenticateChannel("u", "p", "v", "a", 1, &channel));
    EXPECT_EQ(-1, client.SetUpdateStatus("u", 1));
    EXPECT_EQ(-1, client.GetAvailableSoftware("1.0", &list));
  }
  EXPECT_TRUE(m_server->Requests().empty());
  // The longest endpoint kept is accepted.
  COxapiC longest("127.0.0.1:" + std::string(COxapiC::kMaxEndpointLength - 10, '1'));
  // This endpoint has 10 + (kMaxEndpointLength - 10) characters, exactly the limit. Its port is a
  // long row of ones, so IsValid tells that the text was accepted, not that a service can be
  // reached there.
  EXPECT_TRUE(longest.IsValid());
}

TEST_F(OxapiTest, SchemeLessEndpointIsPlainHttpAndEveryOperationRoundTrips) {
  StartServer();
  OxapiLoopbackServer::Script script;
  // The braces fill the fields by position, in the order in which they are checked below. The
  // values within a reply differ from one another, so an element read into the wrong field shows
  // up as a mismatch.
  script.userAuth = {"OK", 4711, "current", "4.5.6", "http://h/f", "known", "10.1.2.3:6001", "k3y"};
  script.channelAuth = {"OK-channel", 99, "old", "1.2.3", "", "new", "10.9.9.9:6001", "ch4nnelkey"};
  script.updateStatusResult = "done";
  script.software = {{"image.twb", "4.5.6.7", 1}, {"image.ubifs.gz", "4.5.7.0", 0}};
  m_server->SetScript(script);

  COxapiC client(PlainEndpoint());
  ASSERT_TRUE(client.IsValid());
  EXPECT_EQ("http://" + PlainEndpoint(), client.GetEndpoint());

  OxapiUserAuthResponse user;
  ASSERT_EQ(0, client.AuthenticateSoftsetUser("bp-7", "0123456789abcdef0123456789abcdef", "3.2.1.7", "127.0.0.1", 321,
                                              &user));
  EXPECT_EQ("OK", user.userStatus);
  EXPECT_EQ(4711, user.userId);
  EXPECT_EQ("current", user.softsetVersionStatus);
  EXPECT_EQ("4.5.6", user.softsetVersionName);
  EXPECT_EQ("http://h/f", user.softsetVersionUrl);
  EXPECT_EQ("known", user.softsetAddressStatus);
  EXPECT_EQ("10.1.2.3:6001", user.routerOxpAddress);
  EXPECT_EQ("k3y", user.routerInitialKey);

  OxapiChannelAuthResponse channel;
  // The update client's form: an empty password, the client address with its
  // port and the reported version number in place of the call number.
  ASSERT_EQ(0, client.AuthenticateChannel("chan <1> & \"2\"", "", "4.5.6#7#none", "10.0.0.5:8009", 405, &channel));
  EXPECT_EQ("OK-channel", channel.status);
  EXPECT_EQ(99, channel.channelId);
  EXPECT_EQ("1.2.3", channel.channelVersionName);
  EXPECT_EQ("new", channel.channelAddressStatus);
  EXPECT_EQ("ch4nnelkey", channel.routerInitialKey);

  std::string result;
  EXPECT_EQ(0, client.SetUpdateStatus("bp-7", 3, &result));
  EXPECT_EQ("done", result);

  // The list starts with an entry of its own: the size of 2 below, not 3, shows that the call
  // replaces what the caller passed instead of adding to it.
  std::vector<OxapiSoftwareFile> list{{"stale", "0", 0}};
  ASSERT_EQ(0, client.GetAvailableSoftware("4.5.6.7", &list));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("image.twb", list[0].filename);
  EXPECT_EQ("4.5.6.7", list[0].version);
  EXPECT_EQ(1, list[0].isCompatible);
  EXPECT_EQ("image.ubifs.gz", list[1].filename);
  EXPECT_EQ(0, list[1].isCompatible);

  // The requests are kept in the order of the calls, so indices 0 to 3 follow the four calls
  // above. The size is asserted first because the lines below index the list.
  const auto requests = m_server->Requests();
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ("authenticatesoftsetuser", requests[0].operation);
  EXPECT_EQ("bp-7", requests[0].userName);
  EXPECT_EQ("0123456789abcdef0123456789abcdef", requests[0].password);
  EXPECT_EQ("3.2.1.7", requests[0].version);
  EXPECT_EQ("127.0.0.1", requests[0].ipAddress);
  EXPECT_EQ(321, requests[0].callId);
  EXPECT_EQ("authenticatechannel", requests[1].operation);
  // The less-than sign and the ampersand have to be escaped in XML text. Equality here shows that
  // the client did so and that the server got the same name back.
  EXPECT_EQ("chan <1> & \"2\"", requests[1].userName);
  EXPECT_EQ("", requests[1].password);
  EXPECT_EQ("10.0.0.5:8009", requests[1].ipAddress);
  EXPECT_EQ(405, requests[1].callId);
  // Operation names are compared with their case: the two authenticate operations are all lower
  // case, this one and the next are not.
  EXPECT_EQ("setUpdateStatus", requests[2].operation);
  EXPECT_EQ(3, requests[2].status);
  EXPECT_EQ("getAvailableSoftware", requests[3].operation);
  EXPECT_EQ("4.5.6.7", requests[3].softwareVersion);

  // Every request is a valid envelope with the service's element names in
  // their order, as an independent checker reads it.
  for (const auto& request : requests) {
    EXPECT_EQ("", access_test::XmllintRequestErrors(request.body)) << request.body;
  }
}

// The counter-check to the loop above: a checker that returned an empty string for everything
// would let that loop pass. Here status stands before username, and the checker has to complain.
TEST_F(OxapiTest, TheSchemaCheckCatchesAMisorderedRequest) {
  const std::string misordered =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:ns3=\"urn:gtwpl\"><SOAP-ENV:Body><ns3:gtwpl-setUpdateStatus><status>1</status><username>u</username>"
      "</ns3:gtwpl-setUpdateStatus></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  EXPECT_NE("", access_test::XmllintRequestErrors(misordered));
}

// One row of the table below: the fault the server is told to send, and the results the client
// must make of it.
struct FaultCase {
  // Becomes the end of the test's name, so it must differ from row to row and hold only letters,
  // digits and underscores.
  const char* name;
  bool sender;
  bool hasFaultString;
  const char* faultString;
  // Expected from both Authenticate calls; updateResult is expected from SetUpdateStatus and
  // GetAvailableSoftware. A fault string that reads as a non-zero int is the result of all four,
  // so "-5" gives -5 in both fields. Otherwise each pair has its own failure number: "denied", or
  // twenty nines, which do not fit an int, gives -123 and -1234.
  int authenticationResult;
  int updateResult;
};

// WithParamInterface adds only the parameter. The gtest base comes through OxapiTest, which also
// brings the server helpers and the SIGPIPE setting.
class OxapiFaultTest : public OxapiTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(OxapiFaultTest, FaultsMapToTheServiceNumberOrAFailure) {
  const FaultCase& c = GetParam();
  StartServer();
  OxapiLoopbackServer::Script script;
  // The script is set once and stays active, so the same fault answers all four operations below.
  script.fault.active = true;
  script.fault.sender = c.sender;
  script.fault.hasFaultString = c.hasFaultString;
  script.fault.faultString = c.faultString;
  script.fault.detail = "details here";
  m_server->SetScript(script);
  COxapiC client(PlainEndpoint());
  OxapiUserAuthResponse user;
  OxapiChannelAuthResponse channel;
  std::vector<OxapiSoftwareFile> list;
  EXPECT_EQ(c.authenticationResult, client.AuthenticateSoftsetUser("u", "p", "v", "a", 1, &user));
  EXPECT_EQ(c.authenticationResult, client.AuthenticateChannel("u", "p", "v", "a", 1, &channel));
  EXPECT_EQ(c.updateResult, client.SetUpdateStatus("u", 5));
  EXPECT_EQ(c.updateResult, client.GetAvailableSoftware("1", &list));
}

// A fault never reads as success: a fault string that is no number (or is
// "0") gives the same result as a fault without one.
INSTANTIATE_TEST_SUITE_P(Faults, OxapiFaultTest,
                         ::testing::Values(FaultCase{"client135", true, true, "135", 135, 135},
                                           FaultCase{"server77", false, true, "77", 77, 77},
                                           FaultCase{"negative", true, true, "-5", -5, -5},
                                           FaultCase{"noString", true, false, "", -123, -1234},
                                           FaultCase{"word", true, true, "denied", -123, -1234},
                                           FaultCase{"zero", false, true, "0", -123, -1234},
                                           FaultCase{"huge", true, true, "99999999999999999999", -123, -1234}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(OxapiTest, AServiceThatNeverAnswersTimesOutWithMinusOne) {
  // Nothing answers here, so a call can end only by its time limit. The limits of one second keep
  // the three calls from waiting for the client's defaults.
  access_test::SilentListener silent;
  OxapiTimeouts timeouts;
  timeouts.receiveSeconds = 1;
  timeouts.sendSeconds = 1;
  // The second argument is the CA file, which a plain HTTP endpoint does without.
  COxapiC client("127.0.0.1:" + std::to_string(silent.port()), nullptr, timeouts);
  OxapiUserAuthResponse user;
  OxapiChannelAuthResponse channel;
  // This is the same number a refused endpoint gives, so the result alone does not tell the two
  // cases apart.
  EXPECT_EQ(-1, client.AuthenticateSoftsetUser("u", "p", "v", "a", 1, &user));
  EXPECT_EQ(-1, client.AuthenticateChannel("u", "p", "v", "a", 1, &channel));
  EXPECT_EQ(-1, client.SetUpdateStatus("u", 1));
}

TEST_F(OxapiTest, NoServiceIsARuntimeErrorNotASuccess) {
  // The endpoint is well formed and only the connection fails. No particular number is expected,
  // just a result other than 0, which would read as success.
  COxapiC client("127.0.0.1:" + std::to_string(access_test::ClosedPort()));
  OxapiUserAuthResponse user;
  const int r = client.AuthenticateSoftsetUser("u", "p", "v", "a", 1, &user);
  EXPECT_NE(0, r);
  EXPECT_NE(0, client.SetUpdateStatus("u", 1));
}

TEST_F(OxapiTest, RepliesCanComeFromAStream) {
  // The reply is a whole HTTP response, status line and headers included, as a socket would
  // deliver it. It has no Content-Length, so the body runs to the end of the stream.
  StreamClient stream(
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n\r\n"
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:ns3=\"urn:gtwpl\"><SOAP-ENV:Body><ns3:gtwpl-setUpdateStatusResponse><result>fine</result>"
      "</ns3:gtwpl-setUpdateStatusResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  std::string result;
  EXPECT_EQ(0, stream.client.SetUpdateStatus("u", 2, &result));
  EXPECT_EQ("fine", result);
  EXPECT_NE(std::string::npos, stream.sent.str().find("gtwpl-setUpdateStatus"));
}

TEST_F(OxapiTest, AReplyWhoseContentLengthIsNoSaneNumberIsRefused) {
  // A negative length, one beyond 64 bits, one with a letter after its digits, and one that is a
  // proper number but far larger than the four bytes of body that follow.
  for (const char* length : {"-59", "99999999999999999999", "12x", "2000000"}) {
    const std::string reply = std::string("HTTP/1.1 438 Odd\r\nContent-Length: ") + length + "\r\n\r\nbody";
    std::string result;
    // Each call gets a StreamClient of its own, since reading uses up the reply. The temporary
    // lives until the end of the whole expression, so its streams are there throughout the call.
    EXPECT_NE(0, StreamClient(reply).client.SetUpdateStatus("u", 2, &result)) << length;
    OxapiUserAuthResponse user;
    EXPECT_NE(0, StreamClient(reply).client.AuthenticateSoftsetUser("u", "p", "v", "a", 1, &user)) << length;
  }
}

// One DIME record (version 1) with its fields padded to four bytes.
std::string DimeRecord(uint8_t flags, uint8_t typeFormat, const std::string& options, const std::string& type,
                       const std::string& data) {
  // Rounds the size up to the next multiple of four and fills with zero bytes: 41 becomes (41 + 3)
  // / 4 * 4 = 44, while 24 and 0 stay as they are.
  auto padded = [](std::string field) {
    field.resize((field.size() + 3) / 4 * 4, '\0');
    return field;
  };
  std::string record;
  // The version takes the upper five bits, so version 1 is 0x08, and the flags take the lower
  // three. The first record of a message has 0x04 and the last 0x02, which makes these bytes 0x0c
  // and 0x0a in the test below.
  record += static_cast<char>(0x08 | flags);
  record += static_cast<char>(typeFormat << 4);
  // Three 16-bit lengths, high byte first, for options, id and type; the id is left empty. They
  // count the bytes before padding, so a reader has to round them up itself to find the next
  // field.
  for (size_t length : {options.size(), size_t{0}, type.size()}) {
    record += static_cast<char>(length >> 8);
    record += static_cast<char>(length);
  }
  // The data length has 32 bits, high byte first, which completes a header of 2 + 6 + 4 = 12
  // bytes. The fields must then follow in the order of their lengths.
  for (int shift : {24, 16, 8, 0}) record += static_cast<char>(data.size() >> shift);
  return record + padded(options) + padded(type) + padded(data);
}

TEST_F(OxapiTest, AnAttachmentNamingAFileNeverCreatesIt) {
  testsupport::SimRoot root;
  // The name sent is the path inside the simulated root, the same one that is looked up at the
  // end.
  const std::string victim = root.Path("/mnt/flash/zel.ini");
  const std::string envelope =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:ns3=\"urn:gtwpl\"><SOAP-ENV:Body><ns3:gtwpl-setUpdateStatusResponse><result>fine</result>"
      "</ns3:gtwpl-setUpdateStatusResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // The attachment's options carry a file name the way a file-saving
  // receiver would take it: option type, length, name.
  std::string options = std::string("\0\1", 2);
  // The name's length in two bytes, high byte first. The option type before it is built with an
  // explicit size of 2, because its first byte is zero and would otherwise end the string at once.
  options += static_cast<char>(victim.size() >> 8);
  options += static_cast<char>(victim.size());
  options += victim;
  // The first record holds the SOAP envelope, its type given as a URI (format 2). The second holds
  // the attachment, its type given as a media type (format 1), and is marked as the last.
  const std::string dime = DimeRecord(0x04, 2, "", "http://schemas.xmlsoap.org/soap/envelope/", envelope) +
                           DimeRecord(0x02, 1, options, "application/octet-stream", "overwritten by the service");
  StreamClient stream("HTTP/1.1 200 OK\r\nContent-Type: application/dime\r\nContent-Length: " +
                      std::to_string(dime.size()) + "\r\n\r\n" + dime);
  std::string result;
  // The reply itself is read; its attachment stays in memory.
  EXPECT_EQ(0, stream.client.SetUpdateStatus("u", 2, &result));
  EXPECT_EQ("fine", result);
  EXPECT_FALSE(std::filesystem::exists(victim));
}

// The fuzz target's seed replies are read as the service meant them, so the
// fuzzer starts from replies that reach every field.
TEST_F(OxapiTest, SeedRepliesOfTheFuzzTargetReadAsMeant) {
  // The corpus is found relative to the test data directory. Taking substr(1) of an empty string
  // throws, so an empty seed fails the test instead of passing as an empty reply.
  const std::string corpus = std::string(ZEL_ACCESS_TEST_DATA) + "/../../fuzz/corpus/soap_reply/";
  // A seed is the byte that picks the call, then the reply.
  auto replyOf = [&](const std::string& name) { return access_test::ReadFile(corpus + name).substr(1); };
  OxapiUserAuthResponse user;
  // The test names the call itself, in place of the byte cut off, so each seed has to be paired
  // here with the call its reply belongs to.
  EXPECT_EQ(0, StreamClient(replyOf("user_ok")).client.AuthenticateSoftsetUser("u", "p", "v", "a", 1, &user));
  EXPECT_EQ(4711, user.userId);
  EXPECT_EQ("0123abcd", user.routerInitialKey);
  OxapiChannelAuthResponse channel;
  EXPECT_EQ(0, StreamClient(replyOf("channel_ok")).client.AuthenticateChannel("u", "p", "v", "a", 1, &channel));
  EXPECT_EQ(31, channel.channelId);
  std::vector<OxapiSoftwareFile> list;
  EXPECT_EQ(0, StreamClient(replyOf("software_list")).client.GetAvailableSoftware("1", &list));
  EXPECT_EQ(2u, list.size());
  // The two fault seeds follow the same mapping as the FaultCase table: the number 135 is passed
  // on, and a fault without a string gives -1234 from SetUpdateStatus.
  EXPECT_EQ(135, StreamClient(replyOf("fault_135")).client.AuthenticateSoftsetUser("u", "p", "v", "a", 1, &user));
  EXPECT_EQ(-1234, StreamClient(replyOf("fault_nostring")).client.SetUpdateStatus("u", 1));
}

class OxapiTlsTest : public OxapiTest {
 protected:
  // A failed ASSERT in SetUp makes gtest skip the test body, so no TLS test runs without its
  // certificates.
  void SetUp() override {
    const Certificates& certificates = Certificates::Get();
    ASSERT_TRUE(certificates.ok()) << certificates.error();
  }
};

TEST_F(OxapiTlsTest, ServiceWithACertificateOfTheCaIsServed) {
  // The good case that the refusals below are measured against: the same CA file and the same kind
  // of endpoint, with only the server's key file changed.
  StartServer(Certificates::Get().ServerKeyFile());
  OxapiLoopbackServer::Script script;
  script.userAuth.userStatus = "OK";
  script.userAuth.userId = 5;
  m_server->SetScript(script);
  COxapiC client(SecureEndpoint(), Certificates::Get().CaFile().c_str());
  ASSERT_TRUE(client.IsValid());
  OxapiUserAuthResponse user;
  EXPECT_EQ(0, client.AuthenticateSoftsetUser("u", "p", "v", "a", 1, &user));
  EXPECT_EQ(5, user.userId);
}

TEST_F(OxapiTlsTest, ServiceWithACertificateOfAnotherCaIsRefused) {
  StartServer(Certificates::Get().OtherCaServerKeyFile());
  // The client is given the one CA file, and the server's certificate comes from another CA.
  // Requests() must stay empty, because the refusal has to come before any request, with its user
  // name and password, is sent.
  COxapiC client(SecureEndpoint(), Certificates::Get().CaFile().c_str());
  OxapiUserAuthResponse user;
  EXPECT_NE(0, client.AuthenticateSoftsetUser("u", "p", "v", "a", 1, &user));
  EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(OxapiTlsTest, ServiceReachedByAnAddressItsCertificateDoesNotNameIsRefused) {
  StartServer(Certificates::Get().NameOnlyServerKeyFile());
  COxapiC client(SecureEndpoint(), Certificates::Get().CaFile().c_str());
  OxapiUserAuthResponse user;
  EXPECT_NE(0, client.AuthenticateSoftsetUser("u", "p", "v", "a", 1, &user));
  EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(OxapiTlsTest, AMissingCertificateFileRefusesTheEndpoint) {
  StartServer(Certificates::Get().ServerKeyFile());
  // The server is the one that is served above, so only the missing CA file can be the cause. It
  // is found in the constructor, and the calls then return -1 as for a malformed endpoint, instead
  // of connecting without a check.
  COxapiC client(SecureEndpoint(), "/nonexistent/zel/cacert.pem");
  EXPECT_FALSE(client.IsValid());
  OxapiUserAuthResponse user;
  EXPECT_EQ(-1, client.AuthenticateSoftsetUser("u", "p", "v", "a", 1, &user));
  EXPECT_TRUE(m_server->Requests().empty());
}

}  // namespace
