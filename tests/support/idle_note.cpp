#include "tests/support/idle_note.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> idle_reported{0};

}  // namespace

int KAVO_STDCALL NoteIdle(void*, int event, void*) {
  if (event == KAVO_EV_IDLE) idle_reported.store(1);
  return 0;
}

void ForgetIdle() { idle_reported.store(0); }

bool IdleNotedWithin(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (idle_reported.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return idle_reported.load() == 1;
}
