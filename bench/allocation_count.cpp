#include "bench/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {

// Plain thread-locals of the program: reaching them allocates nothing.
thread_local bool counting = false;
thread_local uint64_t allocations = 0;

inline void Note() {
  if (counting) ++allocations;
}

}  // namespace

AllocationScope::AllocationScope() : start_(allocations) { counting = true; }
AllocationScope::~AllocationScope() { counting = false; }
uint64_t AllocationScope::Count() const { return allocations - start_; }

// ---- malloc and its kin (glibc lets a program replace them) --------------

#if defined(__GLIBC__)

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) {
  Note();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Note();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  Note();
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  Note();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size) {
  Note();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *pointer = p;
  return 0;
}
void free(void* pointer) { __libc_free(pointer); }
}

bool CountsMalloc() { return true; }

#define KAVO_NEW_ALLOCATE(size) std::malloc(size)  // counted by malloc
#define KAVO_NEW_NOTE()

#else

bool CountsMalloc() { return false; }

#define KAVO_NEW_ALLOCATE(size) std::malloc(size)
#define KAVO_NEW_NOTE() Note()

#endif

// ---- operator new and delete ----------------------------------------------

namespace {

void* Allocate(std::size_t size) {
  KAVO_NEW_NOTE();
  void* p = KAVO_NEW_ALLOCATE(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  KAVO_NEW_NOTE();
  std::size_t a = static_cast<std::size_t>(alignment);
  std::size_t rounded = (size + a - 1) / a * a;
#if defined(_WIN32)
  void* p = _aligned_malloc(rounded == 0 ? a : rounded, a);
#else
  void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded);
#endif
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void FreeAligned(void* p) {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
