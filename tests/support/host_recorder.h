// The host of the tests: its callback records every event that the
// plug-in's threads send, with the data read during the call, and lets a
// test wait for events or act inside a call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kavo_openvpn.h"
#include "tests/support/not_copyable.h"

struct ReceivedEvent {
  void* context = nullptr;
  int code = -1;
  bool data_null = true;
  int error_number = 0;    // KAVO_EV_ERROR: the number behind the data
  std::string address;     // KAVO_EV_ADDRESS: the text behind the data
  uint64_t at_ms = 0;      // milliseconds since the recorder was made
};

// One recorder at a time receives the calls of Callback.
class HostRecorder : NotCopyable {
 public:
  HostRecorder();
  ~HostRecorder();

  // The host callback to register with init_mode3; the context to give it.
  static int KAVO_STDCALL Callback(void* context, int code, void* data);
  void* context() { return this; }

  std::vector<ReceivedEvent> Events() const;
  // Milliseconds since the recorder was made (the clock of at_ms).
  uint64_t ElapsedMs() const;
  std::vector<int> Codes() const;
  // Waits until `count` events with `code` have arrived; false on timeout.
  bool WaitFor(int code, size_t count, int timeout_ms) const;
  // Waits until no event has come for quiet_ms (at most timeout_ms).
  void WaitForQuiet(int quiet_ms, int timeout_ms) const;
  // Waits up to timeout_ms until no on_event action runs; true then. What
  // the actions did is then seen by this thread: a test that waits for it
  // may let the state its action uses go.
  bool WaitForActionsToEnd(int timeout_ms) const;

  // Runs on the plug-in's thread inside each call, after the event has been
  // recorded. Set it before the plug-in's threads start; the recorder must
  // outlive every call.
  std::function<void(const ReceivedEvent&)> on_event;

 private:
  ReceivedEvent Record(void* context, int code, void* data,
                       std::function<void(const ReceivedEvent&)>* act);

  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::vector<ReceivedEvent> events_;
  uint64_t start_ms_;
};

// Names of the event codes, for failure messages: "DIALING ONLINE ...".
std::string CodesText(const std::vector<int>& codes);
// The events with their data, runs of one code counted, for failure
// messages: "DIALING x20, ERROR 613, ...".
std::string EventsText(const std::vector<ReceivedEvent>& events);
