#include "tests/support/host_recorder.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::mutex current_lock;
HostRecorder* current = nullptr;
// The on_event actions running, of any recorder: static, as a call may
// still return after its recorder has gone.
std::atomic<int> actions_running{0};

// A code outside the table appears as its number, so 9 gives "9".
std::string CodeName(int code) {
  static const char* const names[] = {"IDLE", "DIALING", "ONLINE", "HANGING_UP",
                                      "ERROR", "ADDRESS", "STILL_ONLINE"};
  return code >= 0 && code <= 6 ? names[code] : std::to_string(code);
}

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The Windows build's mutexes (winpthreads) make a kernel event at their
// first contention and keep it: a host whose callback meets a test's wait
// in the lock for the first time would hold one handle more than it did
// before. The recorder's locks meet that contention up front, so that the
// handles a test counts are the plug-in's alone.
void ContendOnce(std::mutex& lock) {
#if defined(_WIN32)
  std::unique_lock<std::mutex> hold(lock);
  std::thread waiter([&lock] { std::lock_guard<std::mutex> inner(lock); });
  // Gives the waiter time to block on the held lock; without a blocked thread there is no
  // contention.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  hold.unlock();
  waiter.join();
#else
  (void)lock;
#endif
}

}  // namespace

HostRecorder::HostRecorder() : start_ms_(NowMs()) {
  // A static initializer runs once per process, which suits the global lock; lock_ is new in each
  // recorder and needs its own round.
  static const bool current_lock_contended = (ContendOnce(current_lock), true);
  (void)current_lock_contended;
  ContendOnce(lock_);
  std::lock_guard<std::mutex> hold(current_lock);
  // Published last, so that no event reaches a recorder still being prepared.
  current = this;
}

HostRecorder::~HostRecorder() {
  std::lock_guard<std::mutex> hold(current_lock);
  // A newer recorder may have taken over, and its registration must stay.
  if (current == this) current = nullptr;
}

int KAVO_STDCALL HostRecorder::Callback(void* context, int code, void* data) {
  ReceivedEvent event;
  std::function<void(const ReceivedEvent&)> act;
  {
    std::lock_guard<std::mutex> hold(current_lock);
    if (current == nullptr) return 0;
    event = current->Record(context, code, data, &act);
  }
  // Outside the lock: the action may wait for what another thread's call
  // brings. (The recorder may be gone once it has returned.)
  if (act) {
    act(event);
    actions_running.fetch_sub(1, std::memory_order_acq_rel);
  }
  return 0;
}

ReceivedEvent HostRecorder::Record(void* context, int code, void* data,
                                   std::function<void(const ReceivedEvent&)>* act) {
  ReceivedEvent event;
  event.context = context;
  event.code = code;
  event.data_null = data == nullptr;
  if (data != nullptr && code == KAVO_EV_ERROR) event.error_number = *static_cast<int*>(data);
  if (data != nullptr && code == KAVO_EV_ADDRESS) event.address = static_cast<const char*>(data);
  event.at_ms = NowMs() - start_ms_;
  {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(event);
    *act = on_event;
    // Counted before the event can be seen, so that a test that has seen
    // it also waits for its action.
    if (*act) actions_running.fetch_add(1, std::memory_order_acq_rel);
  }
  arrived_.notify_all();
  return event;
}

uint64_t HostRecorder::ElapsedMs() const { return NowMs() - start_ms_; }

std::vector<ReceivedEvent> HostRecorder::Events() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_;
}

std::vector<int> HostRecorder::Codes() const {
  std::vector<int> codes;
  for (const ReceivedEvent& e : Events()) codes.push_back(e.code);
  return codes;
}

bool HostRecorder::WaitFor(int code, size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> hold(lock_);
  // The condition is tested before sleeping and counts from the recorder's creation, so events
  // that came earlier satisfy it.
  return arrived_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
    size_t seen = 0;
    for (const ReceivedEvent& e : events_)
      if (e.code == code) ++seen;
    return seen >= count;
  });
}

void HostRecorder::WaitForQuiet(int quiet_ms, int timeout_ms) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> hold(lock_);
  while (std::chrono::steady_clock::now() < until) {
    size_t seen = events_.size();
    // False means quiet_ms passed without an event. Each arrival starts the period again: with 100
    // ms and a last event at 60, the return comes near 160.
    if (!arrived_.wait_for(hold, std::chrono::milliseconds(quiet_ms), [&] { return events_.size() != seen; }))
      return;
  }
}

bool HostRecorder::WaitForActionsToEnd(int timeout_ms) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (actions_running.load(std::memory_order_acquire) != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string CodesText(const std::vector<int>& codes) {
  std::string text;
  for (int code : codes) {
    if (!text.empty()) text += ' ';
    text += CodeName(code);
  }
  return text;
}

std::string EventsText(const std::vector<ReceivedEvent>& events) {
  std::string text;
  for (size_t i = 0; i < events.size();) {
    const int code = events[i].code;
    size_t end = i + 1;
    // Errors and addresses stay separate because each carries its own data: three DIALING and two
    // ERROR 613 become "DIALING x3, ERROR 613, ERROR 613".
    if (code != KAVO_EV_ERROR && code != KAVO_EV_ADDRESS)
      while (end < events.size() && events[end].code == code) ++end;
    if (!text.empty()) text += ", ";
    text += CodeName(code);
    if (code == KAVO_EV_ERROR) text += " " + std::to_string(events[i].error_number);
    if (code == KAVO_EV_ADDRESS) text += " " + events[i].address;
    if (end > i + 1) text += " x" + std::to_string(end - i);
    i = end;
  }
  return text;
}
