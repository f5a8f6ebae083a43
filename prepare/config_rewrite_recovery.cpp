#include "prepare/config_rewrite_recovery.h"

#include <cstdint>
#include <cstdio>

#include "core/fixed_names.h"
#include "core/print_message.h"
#include "platform/platform.h"
#include "prepare/config_rewrite.h"

const char kRecoveryPath[] = KAVO_CONFIG_FOLDER "/" KAVO_ENGINE_CONFIG_FILE ".recovery";
const char kRecoveryDraftPath[] = KAVO_CONFIG_FOLDER "/" KAVO_ENGINE_CONFIG_FILE ".recovery.new";

namespace {

// The recovery file's bytes on their way back. Static (no path of the
// stage allocates); its pages are touched only when there is something to
// put back. One byte more than a config may hold, to tell a longer file.
char g_recovered[kMostConfigBytes + 1];

void PrintLastError(uint32_t error) { PrintFormatted("last error = %d\n", static_cast<int>(error)); }

bool NoSuchFile(uint32_t error) {
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

// The bytes over the config file, in place: from its start, its length,
// the flush, the close. False with the last error of the step that failed.
bool WriteOverConfig(const char* bytes, size_t size) {
  std::FILE* file = platform::open_file(kRewrittenConfigPath, "r+b");
  if (file == nullptr) return false;
  size_t written = 0;
  bool done = platform::write_file_at(file, 0, bytes, size, &written) && platform::set_file_length(file, size) &&
              platform::flush_file(file);
  uint32_t error = platform::last_error();
  bool closed = platform::close_file(file);
  if (done && !closed) return false;
  if (!done) platform::set_last_error(error);
  return done;
}

}  // namespace

int PutBackInterruptedRewrite() {
  size_t size = 0;
  if (!platform::read_whole_file(kRecoveryPath, g_recovered, sizeof g_recovered, &size)) {
    uint32_t error = platform::last_error();
    if (NoSuchFile(error)) return 1;  // the last rewrite finished
    PrintFormatted("Error: Failed to read the recovery file %s\n", kRecoveryPath);
    PrintLastError(error);
    return 0;
  }
  if (size > kMostConfigBytes) {
    // No rewrite keeps such a copy: it is not ours to write anywhere.
    PrintFormatted("Error: the recovery file %s is longer than %u bytes\n", kRecoveryPath,
                   static_cast<unsigned>(kMostConfigBytes));
    return 0;
  }
  if (!WriteOverConfig(g_recovered, size)) {
    uint32_t error = platform::last_error();
    PrintFormatted("Error: Failed to put back the config file from %s\n", kRecoveryPath);
    PrintLastError(error);
    return 0;
  }
  PrintFormatted("Put back %s from %s: its last rewrite did not finish\n", kRewrittenConfigPath, kRecoveryPath);
  return DropRecoveryCopy();
}

int KeepRecoveryCopy(const char* bytes, size_t size) {
  // The draft takes the bytes; only a whole, flushed draft becomes the
  // recovery file.
  bool kept = platform::write_new_file(kRecoveryDraftPath, bytes, size);
  uint32_t error = platform::last_error();
  if (kept) {
    kept = platform::rename_file_durably(kRecoveryDraftPath, kRecoveryPath);
    error = platform::last_error();
    if (!kept) platform::delete_file(kRecoveryDraftPath);
  }
  if (kept) return 1;
  PrintFormatted("Error: Failed to write the recovery file %s\n", kRecoveryPath);
  PrintLastError(error);
  return 0;
}

int DropRecoveryCopy() {
  if (platform::delete_file(kRecoveryPath)) return 1;
  uint32_t error = platform::last_error();
  PrintFormatted("Error: Failed to remove the recovery file %s\n", kRecoveryPath);
  PrintLastError(error);
  return 0;
}
