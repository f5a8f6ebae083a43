// Stands in for the platform layer in the line reader fuzz program.
#include "fuzz/scripted_platform.h"

#include <cstring>
#include <string>

#include "core/records.h"

namespace {

// One tag per connection: a handle is the address of its tag.
char input_tags[MAX_CONNECTIONS];
uint8_t fail_mask = 0;
uint32_t writes_made = 0;
std::vector<WriteAttempt> writes;
bool misused = false;
uint32_t last_error_value = 0;

int InputIndex(platform::Handle handle) {
  const char* tag = static_cast<const char*>(handle);
  if (tag < input_tags || tag >= input_tags + MAX_CONNECTIONS) return -1;
  return static_cast<int>(tag - input_tags);
}

}  // namespace

void ResetScriptedInputs(uint8_t write_fail_mask) {
  fail_mask = write_fail_mask;
  writes_made = 0;
  writes.clear();
}

platform::Handle ScriptedInputHandle(int index) { return &input_tags[index]; }

std::vector<WriteAttempt> TakeScriptedWrites() {
  std::vector<WriteAttempt> out;
  out.swap(writes);
  return out;
}

bool ScriptedHandleMisused() { return misused; }

namespace platform {

uint32_t last_error() { return last_error_value; }
void set_last_error(uint32_t error) { last_error_value = error; }

bool read_file(Handle handle, void* buffer, uint32_t size, uint32_t* bytes_read) {
  // The reader passes the ScriptedOutput that the fuzz driver gave it.
  if (handle == nullptr) {
    misused = true;
    last_error_value = kErrorInvalidHandle;
    return false;
  }
  ScriptedOutput* output = static_cast<ScriptedOutput*>(handle);
  output->read_sizes.push_back(size);
  std::string bytes;
  uint32_t error = last_error_value;
  bool ok = TakeRead(output->queue, size, &bytes, &error);
  last_error_value = error;
  std::memcpy(buffer, bytes.data(), bytes.size());
  *bytes_read = static_cast<uint32_t>(bytes.size());
  return ok;
}

// The records' reset closes handles; the reader and the handlers never do.
bool close_handle(Handle) {
  misused = true;
  return false;
}

// The records' release of the rich-edit library; the reader and the
// handlers never unload one.
bool free_library(Handle) {
  misused = true;
  return false;
}

// The prompt answers ask only a reader of the engine's input, which the
// fuzz target never gives them.
bool pipe_unread_bytes(Handle, uint32_t* count) {
  misused = true;
  *count = 0;
  return false;
}

bool write_file(Handle handle, const void* data, uint32_t size, uint32_t* bytes_written) {
  WriteAttempt attempt;
  attempt.connection = InputIndex(handle);
  attempt.bytes.assign(static_cast<const char*>(data), size);
  attempt.ok = attempt.connection >= 0 && !ScriptedWriteFails(fail_mask, writes_made);
  if (attempt.connection < 0) misused = true;
  ++writes_made;
  writes.push_back(attempt);
  *bytes_written = attempt.ok ? size : 0;
  if (!attempt.ok) last_error_value = kScriptNoData;
  return attempt.ok;
}

}  // namespace platform
