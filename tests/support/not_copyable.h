// A base for the test and bench classes that own something a copy would
// own twice (a process, a folder, a pipe, a callback's one recorder): the
// copy and the assignment are not there.
#pragma once

class NotCopyable {
 public:
  NotCopyable(const NotCopyable&) = delete;
  NotCopyable& operator=(const NotCopyable&) = delete;

 protected:
  NotCopyable() = default;
  ~NotCopyable() = default;
};
