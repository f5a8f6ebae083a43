// The host side of the end-to-end tests: a callback that records every
// event the plug-in reports, with its data and time, and waits for events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kavo_openvpn.h"

struct HostEvent {
  int code;
  int error_number;     // KAVO_EV_ERROR
  std::string address;  // KAVO_EV_ADDRESS
  double seconds;       // since the recorder was made
};

class HostEvents {
 public:
  HostEvents();
  ~HostEvents();
  HostEvents(const HostEvents&) = delete;
  HostEvents& operator=(const HostEvents&) = delete;

  // The callback for init_mode3; it reports to the recorder made last.
  static int KAVO_STDCALL Callback(void* context, int code, void* data);

  std::vector<HostEvent> Events() const;
  std::vector<int> Codes() const;
  // Waits until an event with `code` has come; false on timeout.
  bool WaitFor(int code, int timeout_ms) const;
  // Waits until no event has come for quiet_ms (at most timeout_ms).
  void WaitForQuiet(int quiet_ms, int timeout_ms) const;

 private:
  void Add(int code, void* data);

  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::vector<HostEvent> events_;
  std::chrono::steady_clock::time_point start_;
};

// "EV_DIALING x20, EV_ERROR 613, ..." for failure messages.
std::string EventsText(const std::vector<HostEvent>& events);
