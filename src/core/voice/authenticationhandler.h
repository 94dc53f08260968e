// The main voice client's check of a host connection: one worker thread,
// "AuthentHandler", asks the application's delegate whether the station
// accepts the host (which may take long) and posts the verdict as IP event
// 5 "ipAuthenticateResult". One request is pending at a time; a newer
// request or a cancel while the delegate runs drops that run's verdict.
// Requests are told apart by a sequence number, so the same connection id
// asked again during a check gets a run of its own.
// Thread rules: RequestAuthentication and CancelAuthentication from any
// thread (the IP dispatcher); the delegate's Authenticate runs only on the
// worker, without the lock; AbortAuthentication runs on the cancelling
// thread without the lock, possibly while Authenticate still runs.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "runtime/threadannotations.h"
#include "runtime/threadstart.h"

class fcEvent;

class AuthenticationHandler {
 public:
  // What the handler needs of the voice client's delegate.
  class Checker {
   public:
    virtual ~Checker() = default;
    virtual bool Authenticate() = 0;
    virtual void AbortAuthentication() = 0;
  };
  typedef std::function<void(fcEvent*)> Poster;

  // Starts the worker. post null: the event manager's normal post.
  AuthenticationHandler(Checker& checker, Poster post = nullptr);
  // Stops, cancels a pending request and joins the worker.
  ~AuthenticationHandler();
  AuthenticationHandler(const AuthenticationHandler&) = delete;
  AuthenticationHandler& operator=(const AuthenticationHandler&) = delete;

  void RequestAuthentication(int32_t connectionId);
  void CancelAuthentication();

 private:
  static void* ThreadEntry(void* self);
  void ThreadMain();

  Checker& m_checker;
  Poster m_post;
  int32_t m_pendingId ZEL_GUARDED_BY(m_mutex) = -1;
  uint64_t m_pendingSeq ZEL_GUARDED_BY(m_mutex) = 0;  // counts requests
  bool m_stop ZEL_GUARDED_BY(m_mutex) = false;
  ZelMutex m_mutex;
  std::condition_variable m_wakeup;
  pruntime::Thread m_thread;
  bool m_started = false;
};
