// A fixture that builds a keyset list with the real default delegate and
// interlock groups over the recording fakes of keyset_fakes.h.
#pragma once

#include <gtest/gtest.h>

#include "keyset_fakes.h"

namespace keyset_test {

// Two keysets (or more) over the fakes, the real delegate and the real
// interlock group. Work posted to the UI thread waits in `posted` until
// RunPosted.
class KeysetFixture : public testing::Test {
 public:
  explicit KeysetFixture(unsigned n = 2) : m_n(n), settings(n) {}
  void SetUp() override { InterlockGroups::ResetForTests(); }
  void TearDown() override {
    list.reset();
    InterlockGroups::ResetForTests();
  }
  // Builds the list (after the test set up its role and conferences) and
  // binds each keyset to its role channel as the station does at start-up.
  // realPosting: work for the UI thread goes to the event manager as
  // executable UI events instead of the `posted` queue.
  void Build(bool bind = true, bool realPosting = false) {
    client = std::make_shared<FakeVoiceClient>(7, 0x1a2b, log);
    primary = client;
    auto* delegatePtr = new TestDelegate(primary, {station, presence, manager, settings}, log);
    delegate = delegatePtr;
    CKeysetList::Services services{settings, station, nullptr};
    if (!realPosting) services.postToUIThread = [this](std::function<void()> w) { posted.push_back(w); };
    list = std::make_unique<TestKeysetList>(delegatePtr, m_n, services, activity, log, client);
    list->station = &station;
    list->Init();
    if (bind) {
      for (unsigned i = 0; i < m_n; ++i) {
        if (settings.GetKeysetChannelId(static_cast<int>(i)).IsValid())
          list->UpdateKeysetChannel(i, settings.GetKeysetChannelId(static_cast<int>(i)));
      }
    }
    log.Clear();
  }
  void RunPosted() {
    while (!posted.empty()) {
      auto work = posted.front();
      posted.pop_front();
      work();
    }
  }
  TestKeyset& K(unsigned i) { return list->At(i); }

  unsigned m_n;
  Log log;
  FakeSettings settings;
  FakeStationPresence station{log};
  FakePresenceModel presence{log};
  FakeClientManager manager{log};
  FakeActivity activity;
  std::shared_ptr<FakeVoiceClient> client;
  KeysetVoiceClientPtr primary;
  TestDelegate* delegate = nullptr;
  std::unique_ptr<TestKeysetList> list;
  std::deque<std::function<void()>> posted;
};

}  // namespace keyset_test
