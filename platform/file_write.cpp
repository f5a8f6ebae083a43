// write_file_at for both backends: an injected failure writes the first
// half of the bytes, as a disk that fills half way, and then fails (or ends
// the process, for the tests of what a crash leaves).
#include "platform/file_write.h"

#include "platform/platform.h"

namespace platform {

bool write_file_at(std::FILE* file, uint64_t offset, const void* data, size_t size, size_t* written) {
  *written = 0;
  const bool injected = injected_failure(Fault::FileWrite);
  const size_t wanted = injected ? size / 2 : size;
  if (!write_bytes_at(file, offset, static_cast<const char*>(data), wanted, written)) return false;
  if (injected) {
    end_process_if_injected(Fault::FileWrite);
    set_last_error(kErrorNotEnoughMemory);
    return false;
  }
  return true;
}

}  // namespace platform
