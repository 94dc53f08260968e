/*
 * Checks how the publisher announces the station for discovery: Publish hands a job to
 * Services.run, and that job registers the item built from the other services. Tests that supply
 * run queue the jobs and execute them by hand, or merely count them, which keeps everything on one
 * thread; the last test leaves run unset and so uses the publisher's own worker. The fake
 * registration writes into a Record declared before the publisher, so the record outlives the
 * registration that refers to it.
 */
#include "application/pairingpublisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/trace_capture.h"
#include "twfc/boardidentity.h"

namespace {

struct Registered {
  discovery::PairingInfoItem item;
  int port;
  std::string interfaceName;
};

// Records every registration; shared with the test, owned by the publisher.
struct Record {
  // Guards the registrations and thread ids, which a worker may add while the test waits on
  // changed.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> serviceTypes;
  std::vector<Registered> registrations;
  std::vector<std::thread::id> threads;
  // What Register returns, kept apart from live, which IsRegistered reports, so that a refusal and
  // a later error can be produced separately.
  bool accept = true;
  bool live = true;
};

class FakeRegistration : public discovery::IPairingRegistration {
 public:
  explicit FakeRegistration(Record& record) : m_record(record) {}
  bool Register(const discovery::PairingInfoItem& item, int port, const std::string& interfaceName) override {
    std::lock_guard<std::mutex> lock(m_record.mutex);
    // Recorded before the answer is given, so a refused attempt counts as well.
    m_record.registrations.push_back({item, port, interfaceName});
    m_record.threads.push_back(std::this_thread::get_id());
    m_record.changed.notify_all();
    return m_record.accept;
  }
  bool IsRegistered() const override { return m_record.live; }

 private:
  Record& m_record;
};

CPairingPublisher::Services MakeServices(Record& record, int32_t board) {
  CPairingPublisher::Services services;
  services.makeRegistration = [&record](const std::string& type) {
    record.serviceTypes.push_back(type);
    return std::make_unique<FakeRegistration>(record);
  };
  services.deviceName = [] { return std::string("TB-330-00a1b2"); };
  services.softwareVersion = [] { return std::string("3.1.0"); };
  services.primaryInterface = [] { return std::string("eth1"); };
  services.boardType = board;
  return services;
}

TEST(PairingPublisher, ASecondAddressReRegistersTheSameRegistrationWithTheNewFlag) {
  Record record;
  std::deque<std::function<void()>> work;
  CPairingPublisher::Services services = MakeServices(record, 3);
  services.run = [&work](std::function<void()> job) { work.push_back(std::move(job)); };
  CPairingPublisher publisher(services);

  publisher.Publish(false);
  // Nothing happens on the caller's thread.
  EXPECT_TRUE(record.registrations.empty());
  // One Publish queues exactly one job.
  ASSERT_EQ(1u, work.size());
  work.front()();
  work.pop_front();
  discovery::IPairingRegistration* first = publisher.GetRegistration();
  ASSERT_NE(nullptr, first);

  publisher.Publish(true);
  work.front()();
  EXPECT_EQ(first, publisher.GetRegistration());
  // A single entry after two publishes shows that the factory ran only once and the first
  // registration was used again.
  EXPECT_EQ(std::vector<std::string>{"_tw-kv_device._tcp"}, record.serviceTypes);
  ASSERT_EQ(2u, record.registrations.size());
  for (const Registered& r : record.registrations) {
    // Board 3 gives endpoint type 18, as the next test checks directly.
    EXPECT_EQ(18u, r.item.endpointType);
    EXPECT_EQ("TB-330-00a1b2", r.item.name);
    EXPECT_EQ("3.1.0", r.item.softwareVersion);
    EXPECT_EQ(80, r.port);
    EXPECT_EQ("eth1", r.interfaceName);
  }
  EXPECT_FALSE(record.registrations[0].item.powerlineAdapter);
  EXPECT_TRUE(record.registrations[1].item.powerlineAdapter);
}

TEST(PairingPublisher, EndpointTypeAndBoardsThatPublish) {
  EXPECT_EQ(18, BoardIdentity::EndpointTypeOf(3));
  EXPECT_EQ(14, BoardIdentity::EndpointTypeOf(8));
  EXPECT_EQ(15, BoardIdentity::EndpointTypeOf(9));
  EXPECT_EQ(-1, BoardIdentity::EndpointTypeOf(10));
  // For these boards Publish has to return without handing over a job, so the counter stays 0.
  for (int32_t board : {2, 4, 5, 6, 10}) {
    Record record;
    int runs = 0;
    CPairingPublisher::Services services = MakeServices(record, board);
    services.run = [&runs](std::function<void()>) { ++runs; };
    CPairingPublisher publisher(services);
    publisher.Publish(true);
    EXPECT_EQ(0, runs) << board;
  }
}

TEST(PairingPublisher, FailuresAreLoggedAndTriedAgainWithTheNextAddress) {
  Record record;
  record.accept = false;
  std::deque<std::function<void()>> work;
  CPairingPublisher::Services services = MakeServices(record, 9);
  services.run = [&work](std::function<void()> job) { work.push_back(std::move(job)); };
  CPairingPublisher publisher(services);
  {
    // The capture must be in place before the job runs, because the message is written by the job
    // and not by Publish.
    test_support::TraceCapture trace;
    publisher.Publish(false);
    work.front()();
    work.pop_front();
    EXPECT_EQ(1u, trace.LinesWith("Could not publish _tw-kv_device._tcp@ TB-330-00a1b2").size());
  }
  record.accept = true;
  // Register now succeeds but IsRegistered says no, which leads to the second message instead of
  // the first.
  record.live = false;
  {
    test_support::TraceCapture trace;
    publisher.Publish(false);
    work.front()();
    EXPECT_EQ(1u, trace.LinesWith("Got an error back after publishing _tw-kv_device._tcp@ TB-330-00a1b2").size());
  }
  // The refused attempt and the later one both count: a failure does not keep the next Publish
  // from registering.
  EXPECT_EQ(2u, record.registrations.size());
  EXPECT_EQ(15u, record.registrations[1].item.endpointType);
}

TEST(PairingPublisher, ItsOwnWorkerRegistersOffTheCallingThread) {
  Record record;
  CPairingPublisher publisher(MakeServices(record, 3));
  publisher.Publish(true);
  // Held until the test ends, so the vectors can be read without a race. Being declared after the
  // publisher, the lock is released before the publisher is destroyed.
  std::unique_lock<std::mutex> lock(record.mutex);
  // The predicate also covers a worker that registered before the wait began, when its
  // notification would have been missed.
  ASSERT_TRUE(record.changed.wait_for(lock, std::chrono::seconds(10), [&] { return !record.registrations.empty(); }));
  EXPECT_NE(std::this_thread::get_id(), record.threads[0]);
  EXPECT_TRUE(record.registrations[0].item.powerlineAdapter);
}

}  // namespace
