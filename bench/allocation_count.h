// Counts the heap allocations that a thread makes while it has counting
// switched on. Linking allocation_count.cpp into a program replaces
// operator new (every form) and, with glibc, malloc, calloc, realloc and
// the aligned forms, so that allocations made inside the C library (a
// stream's buffer, say) are counted too.
#pragma once

#include <cstdint>

#include "tests/support/not_copyable.h"

// Counts the calling thread's allocations from construction on.
class AllocationScope : NotCopyable {
 public:
  AllocationScope();
  ~AllocationScope();
  // Allocations made on this thread since construction.
  uint64_t Count() const;

 private:
  uint64_t start_;
};

// True when this program's allocation functions are the counting ones for
// malloc as well as for operator new.
bool CountsMalloc();
