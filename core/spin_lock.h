// A lock for the few loads, stores and handle calls of a hand-over between
// the plug-in's threads. It never makes a kernel object: the C++ runtime's
// mutex on Windows creates an event the first time two threads meet on it,
// a handle that the process then keeps.
#pragma once

#include <atomic>
#include <thread>

class SpinLock {
 public:
  void lock() {
    while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};
