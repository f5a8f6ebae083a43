// The handle table and close_handle.
#include "platform/posix/handle_table.h"

#include "platform/posix/error.h"

namespace platform {

// As Win32's INVALID_HANDLE_VALUE. No entry ever encodes to it (see Encode).
Handle const kInvalidHandle = reinterpret_cast<Handle>(~uintptr_t{0});

namespace posix {

namespace {

constexpr unsigned kIndexBits = 12;
static_assert((1u << kIndexBits) == kHandleTableSize, "an index fills its bits");
// Generations run from 1 to this and wrap to 1: a handle is never null, and
// with the top bit clear it is never kInvalidHandle, also on a 32-bit target.
constexpr uint32_t kMaxGeneration = (1u << (31 - kIndexBits)) - 1;

struct Entry {
  Kind kind = Kind::kAny;  // kAny: the entry is free
  bool closed = false;     // closed while in use: freed by the last use
  uint32_t generation = 1;
  uint32_t uses = 0;
  Resource resource;
  const KindOps* ops = nullptr;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
Entry g_entries[kHandleTableSize];
uint32_t g_next_free = 0;  // where the search for a free entry starts
uint32_t g_in_use = 0;

Handle Encode(uint32_t index) {
  uintptr_t value = (uintptr_t{g_entries[index].generation} << kIndexBits) | index;
  return reinterpret_cast<Handle>(value);
}

// The entry's index when the handle is an open entry of that kind, else -1.
int Decode(Handle handle, Kind kind) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  uint32_t index = static_cast<uint32_t>(value & (kHandleTableSize - 1));
  uintptr_t generation = value >> kIndexBits;
  const Entry& e = g_entries[index];
  if (e.kind == Kind::kAny || e.closed || e.generation != generation) return -1;
  if (kind != Kind::kAny && e.kind != kind) return -1;
  return static_cast<int>(index);
}

// Makes the entry free and says what is to be released.
void Free(Entry& e, Detached* detached) {
  detached->ops = e.ops;
  detached->resource = e.resource;
  detached->due = e.ops != nullptr && e.ops->release != nullptr;
  e = Entry{Kind::kAny, false, e.generation, 0, Resource{}, nullptr};
  --g_in_use;
}

}  // namespace

const KindOps kPlainOps = {
    nullptr,
    [](const Resource& source, bool, Resource* copy) {
      *copy = source;
      return true;
    },
};

TableLock::TableLock() { pthread_mutex_lock(&g_lock); }
TableLock::~TableLock() { pthread_mutex_unlock(&g_lock); }
pthread_mutex_t* table_mutex() { return &g_lock; }

Handle locked_open(Kind kind, const Resource& resource, const KindOps* ops) {
  for (uint32_t n = 0; n < kHandleTableSize; ++n) {
    uint32_t index = (g_next_free + n) % kHandleTableSize;
    Entry& e = g_entries[index];
    if (e.kind != Kind::kAny) continue;
    e.kind = kind;
    e.resource = resource;
    e.ops = ops;
    ++g_in_use;
    // Starting the next search past this entry delays the reuse of an
    // index, which keeps handle values apart even before generations wrap.
    g_next_free = (index + 1) % kHandleTableSize;
    return Encode(index);
  }
  set_last_error(kErrorNotEnoughMemory);
  return nullptr;
}

Handle handle_open(Kind kind, const Resource& resource, const KindOps* ops) {
  TableLock hold;
  return locked_open(kind, resource, ops);
}

Resource* locked_resource(Handle handle, Kind kind) {
  int index = Decode(handle, kind);
  if (index < 0) {
    set_last_error(kErrorInvalidHandle);
    return nullptr;
  }
  return &g_entries[index].resource;
}

Handle locked_find(Kind kind, const void* pointer) {
  for (uint32_t index = 0; index < kHandleTableSize; ++index) {
    const Entry& e = g_entries[index];
    if (e.kind == kind && !e.closed && e.resource.pointer == pointer) return Encode(index);
  }
  return nullptr;
}

bool locked_detach(Handle handle, Kind kind, Detached* detached) {
  *detached = Detached{};
  int index = Decode(handle, kind);
  if (index < 0) return fail_with(kErrorInvalidHandle);
  Entry& e = g_entries[index];
  // A new generation makes every copy of the handle stale at once.
  e.generation = e.generation == kMaxGeneration ? 1 : e.generation + 1;
  if (e.uses > 0)
    e.closed = true;
  else
    Free(e, detached);
  return true;
}

void release_detached(const Detached& detached) {
  if (detached.due) detached.ops->release(detached.resource);
}

bool handle_close(Handle handle, Kind kind) {
  Detached detached;
  {
    TableLock hold;
    if (!locked_detach(handle, kind, &detached)) return false;
  }
  release_detached(detached);
  return true;
}

HandleUse::HandleUse(Handle handle, Kind kind) {
  TableLock hold;
  int index = Decode(handle, kind);
  if (index < 0) {
    set_last_error(kErrorInvalidHandle);
    return;
  }
  Entry& e = g_entries[index];
  ++e.uses;
  index_ = index;
  kind_ = e.kind;
  resource_ = e.resource;
  ops_ = e.ops;
}

HandleUse::~HandleUse() {
  if (index_ < 0) return;
  Detached detached;
  {
    TableLock hold;
    Entry& e = g_entries[index_];
    if (--e.uses == 0 && e.closed) Free(e, &detached);
  }
  release_detached(detached);
}

}  // namespace posix

bool close_handle(Handle handle) {
  {
    // As on Win32, a module is freed with free_library, not closed.
    posix::TableLock hold;
    if (posix::locked_resource(handle, posix::Kind::kModule) != nullptr)
      return posix::fail_with(kErrorInvalidHandle);
  }
  bool closed = posix::handle_close(handle, posix::Kind::kAny);
  // An injected failure still closes, as a failed CloseHandle does.
  if (injected_failure(Fault::HandleClose)) return false;
  return closed;
}

uint32_t open_handle_count() {
  posix::TableLock hold;
  return posix::g_in_use;
}

}  // namespace platform
