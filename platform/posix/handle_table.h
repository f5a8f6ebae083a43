// The POSIX layer's handle table: a fixed array of entries (no heap) behind
// one pthread mutex. A Handle holds an entry's index and its generation, so
// that a handle that has been closed is told from the entry's next use: it
// fails with kErrorInvalidHandle.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "platform/platform.h"

namespace platform {
namespace posix {

constexpr uint32_t kHandleTableSize = 4096;

enum class Kind : uint8_t {
  kAny,  // in lookups: any kind; never the kind of an entry
  kPipe,
  kProcess,
  kThread,
  kEvent,
  kListing,
  kSnapshot,
  kModule,
};

// What an entry holds. Each kind uses the fields it needs.
struct Resource {
  int fd = -1;               // pipe end; named event's file
  int pid = 0;               // process
  void* pointer = nullptr;   // module: dlopen handle or stand-in record
  int32_t slot = -1;         // listing, snapshot, unnamed event: index in the service's pool
  uint32_t count = 0;        // module: loads not yet freed (changed under the lock)
  bool inheritable = false;  // pipe end: inherited by children
  bool auto_reset = false;   // event
};

// How a kind frees and copies its resource.
struct KindOps {
  // Frees the resource once the entry is closed and no call uses it any
  // more; runs outside the table lock. Null: nothing to free.
  void (*release)(const Resource& resource);
  // Makes the resource of a second handle (duplicate_handle); sets the last
  // error and returns false on failure. Null: the kind cannot be duplicated.
  bool (*duplicate)(const Resource& source, bool inheritable, Resource* copy);
};

// For kinds whose resource needs no freeing and is copied as it is
// (process, thread).
extern const KindOps kPlainOps;

// A new entry; null with kErrorNotEnoughMemory when the table is full.
Handle handle_open(Kind kind, const Resource& resource, const KindOps* ops);
// Closes the entry if it is of that kind (kAny: any kind); false with
// kErrorInvalidHandle otherwise.
bool handle_close(Handle handle, Kind kind);

// Holds an entry in use for the time of one call: its resource is not freed
// while the use lasts, even when another thread closes the handle meanwhile
// (the last use frees it then).
class HandleUse {
 public:
  HandleUse(Handle handle, Kind kind);  // on failure the last error is set
  ~HandleUse();
  HandleUse(const HandleUse&) = delete;
  HandleUse& operator=(const HandleUse&) = delete;

  bool ok() const { return index_ >= 0; }
  Kind kind() const { return kind_; }
  // A copy taken when the use began.
  const Resource& resource() const { return resource_; }
  const KindOps* ops() const { return ops_; }

 private:
  int index_ = -1;
  Kind kind_ = Kind::kAny;
  Resource resource_;
  const KindOps* ops_ = nullptr;
};

// ---- for services that change entries under the lock ----------------------

// Holds the table lock for a scope.
class TableLock {
 public:
  TableLock();
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};
// The table's mutex, for condition variables of services that keep their
// state under it (unnamed events).
pthread_mutex_t* table_mutex();

// With the lock held: the resource of a valid entry of that kind, else null
// (last error kErrorInvalidHandle).
Resource* locked_resource(Handle handle, Kind kind);
// With the lock held: the open entry of that kind whose `pointer` is
// `pointer`, else null.
Handle locked_find(Kind kind, const void* pointer);
// With the lock held: handle_open.
Handle locked_open(Kind kind, const Resource& resource, const KindOps* ops);

// An entry that was closed under the lock, whose resource is freed after the
// lock is released.
struct Detached {
  const KindOps* ops = nullptr;
  Resource resource;
  bool due = false;  // false: still in use (the last use frees it) or nothing to free
};
// With the lock held: marks the entry closed. False (last error
// kErrorInvalidHandle) when the handle is not a valid entry of that kind.
bool locked_detach(Handle handle, Kind kind, Detached* detached);
// Without the lock: frees what locked_detach detached.
void release_detached(const Detached& detached);

}  // namespace posix
}  // namespace platform
