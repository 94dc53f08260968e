#include "twfc/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class SlowService : public ThreadSafeSingleton<SlowService> {
 public:
  static std::atomic<int> s_constructions;
  int m_value = 0;

 private:
  friend class Singleton<SlowService>;
  SlowService() {
    ++s_constructions;
    // A pace, not a wait for state: long enough for the other first callers
    // to arrive meanwhile (fewer arrive on a slow machine: a weaker check,
    // never a wrong one).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_value = 7;
  }
};
std::atomic<int> SlowService::s_constructions{0};

TEST(SingletonTest, ConcurrentFirstUseBuildsOneObject) {
  constexpr int kThreads = 8;
  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  std::vector<SlowService*> seen(kThreads, nullptr);
  std::vector<int> values(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait(lock, [&] { return started; });
      }
      SlowService& service = SlowService::Instance();
      seen[i] = &service;
      values[i] = service.m_value;  // fully built when handed out
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
  }
  go.notify_all();
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, SlowService::s_constructions.load());
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[0], seen[i]);
    EXPECT_EQ(7, values[i]);
  }
  EXPECT_FALSE(Singleton<SlowService>::is_destructed);
}

class ShortLived : public ThreadSafeSingleton<ShortLived> {
  friend class Singleton<ShortLived>;
  ShortLived() = default;
};

// Built before the singleton, so destroyed after it at exit.
struct LateUser {
  ~LateUser() { ShortLived::Instance(); }
};

TEST(SingletonDeathTest, UseAfterDestructionAtExitAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        static LateUser user;
        ShortLived::Instance();
        std::exit(0);
      },
      "Instance\\(\\) \\[(with )?T = .*ShortLived\\].*!Singleton<T>::is_destructed");
}

}  // namespace
