// Threads, sleeping and the monotonic clock.
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/posix/error.h"
#include "platform/posix/handle_table.h"

namespace platform {

namespace {

std::atomic<uint32_t> g_clock_divisor{1};
std::atomic<uint32_t> g_last_thread_id{0};

// Handed to the new thread on the creator's stack: the creator waits until
// the thread has taken its copy, so nothing is allocated for it.
struct ThreadStart {
  ThreadRoutine routine;
  void* parameter;
  sem_t taken;
};

void* RunThread(void* argument) {
  ThreadStart* start = static_cast<ThreadStart*>(argument);
  ThreadRoutine routine = start->routine;
  void* parameter = start->parameter;
  sem_post(&start->taken);  // `start` is gone from here on
  routine(parameter);
  return nullptr;
}

}  // namespace

Handle create_thread(ThreadRoutine routine, void* parameter, uint32_t* thread_id) {
  if (injected_failure(Fault::ThreadCreate)) return nullptr;
  // The thread's handle names no resource: closing it leaves the thread be.
  Handle handle = posix::handle_open(posix::Kind::kThread, posix::Resource{}, &posix::kPlainOps);
  if (handle == nullptr) return nullptr;

  // Stored before the thread starts, so that the thread may read it.
  if (thread_id != nullptr) *thread_id = g_last_thread_id.fetch_add(1) + 1;
  ThreadStart start = {routine, parameter, {}};
  sem_init(&start.taken, 0, 0);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int error = pthread_create(&thread, &attr, RunThread, &start);
  pthread_attr_destroy(&attr);
  if (error == 0) {
    while (sem_wait(&start.taken) != 0 && errno == EINTR) {
    }
  }
  sem_destroy(&start.taken);
  if (error != 0) {
    posix::handle_close(handle, posix::Kind::kThread);
    posix::fail_with_errno(error);
    return nullptr;
  }
  return handle;
}

bool cancel_blocking_io(Handle) { return false; }

bool wait_for_thread_end(Handle, uint32_t) { return true; }

void sleep_ms(uint32_t ms) {
  uint32_t divisor = g_clock_divisor.load();
  uint64_t us = uint64_t{ms} * 1000u / (divisor == 0 ? 1 : divisor);
  timespec t = {static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool sleep_ms_unless_signalled(Handle event, uint32_t ms) {
  uint32_t divisor = g_clock_divisor.load();
  return wait_event(event, ms / (divisor == 0 ? 1 : divisor));
}

uint64_t monotonic_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

void set_clock_divisor_for_tests(uint32_t divisor) { g_clock_divisor.store(divisor); }

}  // namespace platform
