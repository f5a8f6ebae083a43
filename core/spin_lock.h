// A lock for the few loads, stores and handle calls of a hand-over between
// the plug-in's threads. It never makes a kernel object: the C++ runtime's
// mutex on Windows creates an event the first time two threads meet on it,
// a handle that the process then keeps.
#pragma once

#include <atomic>
#include <thread>

#include "platform/platform.h"

class SpinLock {
 public:
  void lock() {
    while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

// The same for a lock held for seconds (a dial-up): a waiter sleeps a
// millisecond between tries instead of spinning.
class WaitLock {
 public:
  void lock() {
    while (flag_.test_and_set(std::memory_order_acquire)) platform::sleep_ms(1);
  }
  bool try_lock() { return !flag_.test_and_set(std::memory_order_acquire); }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};
