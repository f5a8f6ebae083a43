/*
 * Turns the plug-in's callbacks into a list of events that a test can read or wait for. The
 * callback finds its recorder through one process-wide pointer, not through its context argument.
 * Add appends under lock_ and wakes the waiters, which look at the same list under the same lock.
 */
#include "tests/e2e/host_events.h"

#include <atomic>

#include "tools/event_name.h"

namespace {

// Set by the constructor, cleared by the destructor; while it is null, Callback drops events.
std::atomic<HostEvents*> g_current{nullptr};

}  // namespace

HostEvents::HostEvents() : start_(std::chrono::steady_clock::now()) { g_current.store(this); }

HostEvents::~HostEvents() {
  HostEvents* self = this;
  // Clears the pointer only if it still names this recorder: when B was made after A, destroying A
  // leaves B in place.
  g_current.compare_exchange_strong(self, nullptr);
}

int KAVO_STDCALL HostEvents::Callback(void*, int code, void* data) {
  HostEvents* recorder = g_current.load();
  if (recorder != nullptr) recorder->Add(code, data);
  return 0;
}

void HostEvents::Add(int code, void* data) {
  HostEvent event{code, 0, "", 0};
  // The number and the address are copied here, so the list keeps no pointer into the plug-in's
  // data.
  if (code == KAVO_EV_ERROR && data != nullptr) event.error_number = *static_cast<int*>(data);
  if (code == KAVO_EV_ADDRESS && data != nullptr) event.address = static_cast<const char*>(data);
  std::lock_guard<std::mutex> hold(lock_);
  // Stamped under the lock, so the times in the list never run backwards.
  event.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  events_.push_back(event);
  arrived_.notify_all();
}

std::vector<HostEvent> HostEvents::Events() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_;
}

std::vector<int> HostEvents::Codes() const {
  std::vector<int> codes;
  for (const HostEvent& e : Events()) codes.push_back(e.code);
  return codes;
}

bool HostEvents::WaitFor(int code, int timeout_ms) const {
  std::unique_lock<std::mutex> hold(lock_);
  // The predicate scans the whole list first, so an event that came before the call counts and
  // returns at once.
  return arrived_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
    for (const HostEvent& e : events_)
      if (e.code == code) return true;
    return false;
  });
}

void HostEvents::WaitForQuiet(int quiet_ms, int timeout_ms) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> hold(lock_);
  while (std::chrono::steady_clock::now() < until) {
    size_t seen = events_.size();
    // Each new event starts the quiet period again; a wait that sees none ends the function.
    if (!arrived_.wait_for(hold, std::chrono::milliseconds(quiet_ms), [&] { return events_.size() != seen; }))
      return;
  }
}

std::string EventsText(const std::vector<HostEvent>& events) {
  std::string text;
  for (size_t i = 0; i < events.size();) {
    size_t j = i;
    // Errors and addresses carry data of their own and are never folded: j then stays at i, and
    // the last line of the loop steps on by one.
    while (j < events.size() && events[j].code == events[i].code && events[i].code != KAVO_EV_ERROR &&
           events[i].code != KAVO_EV_ADDRESS)
      ++j;
    if (!text.empty()) text += ", ";
    text += KavoEventName(events[i].code);
    if (events[i].code == KAVO_EV_ERROR) text += " " + std::to_string(events[i].error_number);
    if (events[i].code == KAVO_EV_ADDRESS) text += " " + events[i].address;
    if (j > i + 1) text += " x" + std::to_string(j - i);
    i = j > i ? j : i + 1;
  }
  return text;
}
