// How a route handler answers: the response writer keeps the order of an
// answer (status, headers, then the body exactly once), and a deferred
// context lets a handler answer later, after work on another thread.
// Thread rules: a writer lives on the web server thread and is used only
// during the handler call, or later through an AsyncHandler, which the server
// calls on its own thread. AsyncTask::Complete may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "http/http_types.h"

namespace http {

class RequestContext;
class ResponseWriter;

// The work behind a deferred answer. Owned by its task.
class AsyncHandler {
 public:
  virtual ~AsyncHandler() = default;
  // Called inside AsyncTask::Complete, on the completing thread.
  virtual void OnCompleted() {}
  // Web server thread: writes the answer once the task has completed.
  virtual void WriteAnswer(ResponseWriter& writer) = 0;
  // Web server thread: the request's connection went away first.
  virtual void OnCancelled() {}
};

// One deferred answer: waiting, then completed (the server lets the handler
// write the answer at its next loop) or cancelled (the connection closed).
class AsyncTask {
 public:
  enum State { WAITING = 0, CANCELLED = 1, COMPLETED = 2 };

  // Takes ownership of handler; wake is called (under the task's lock) when
  // the task completes, to tell the server.
  AsyncTask(AsyncHandler* handler, std::function<void()> wake);
  AsyncTask(const AsyncTask&) = delete;
  AsyncTask& operator=(const AsyncTask&) = delete;
  ~AsyncTask();

  // Any thread: the work is done; the answer will be written on the web
  // server thread. Does nothing to a cancelled task.
  void Complete();
  State GetState() const;

  // Web server thread only.
  void Cancel();
  AsyncHandler& Handler() { return *m_handler; }

 private:
  std::unique_ptr<AsyncHandler> m_handler;
  std::function<void()> m_wake;
  mutable std::mutex m_mutex;
  State m_state = WAITING;
};

class DeferredContext {
 public:
  virtual ~DeferredContext() = default;
  // Starts a deferred answer and replaces any earlier one of the request.
  // Requires: handler != nullptr (fatal otherwise). Takes ownership.
  virtual std::shared_ptr<AsyncTask> NewAsyncTask(AsyncHandler* handler) = 0;
};

class ResponseWriter {
 public:
  ResponseWriter() = default;
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;
  virtual ~ResponseWriter() = default;

  // Requires: no status written yet (fatal otherwise). Sends the status line
  // and then the headers written before it, in order.
  virtual bool WriteStatus(ResponseStatus status) = 0;
  // Before the status the header waits; after it, it goes out at once.
  // Headers belong before the body; a late one is not refused. A name or
  // value with a line break (or a name with ':') is refused: false.
  virtual bool WriteHeader(const std::string& name, const std::string& value) = 0;
  // Requires: a status and no body yet (fatal otherwise). Sends
  // "Content-Length", the blank line and the bytes.
  virtual bool WriteData(const void* data, long length) = 0;
  // Same requirements; the body is pulled from source (owned from now on).
  virtual bool WriteFromSource(DataSource* source) = 0;
  virtual bool WriteData(const std::string& data) = 0;
  // Hands the answer to a deferred context: the server will not finish the
  // answer when the handler returns.
  virtual DeferredContext* GetDeferredContext(const RequestContext& context) = 0;
};

}  // namespace http
