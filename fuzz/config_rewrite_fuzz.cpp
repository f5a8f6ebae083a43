// Fuzz target: the config file rewrite on random files, servers and ports,
// with the in-place write's steps made to fail. The file must end up either
// rewritten whole, byte for byte as the model says, or left byte for byte
// as it was (unless the way back failed too, which the message says); no
// other file is ever left beside it; every failure prints its error
// message, a success prints nothing.
//
// Input layout:
//   byte 0       bit 0: there is no config file; bit 1: it is a folder;
//                bits 2-4: the step of the write that fails (1 write,
//                2 length, 3 flush, 4 close; else none); bits 5-7: the
//                step of the way back that fails after it (same numbers)
//   byte 1       0xF0 to 0xFF: the file is padded at its start with comment
//                lines to 1 MiB - 8 + the low four bits (when it is
//                shorter), for the limits of 1 MiB; other values: no
//                padding (a padded run is slow: one in sixteen)
//   bytes 2-5    the port, a little-endian signed 32-bit number
//   server       up to a NUL byte
//   the rest     the config file's bytes (after the padding)
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/captured_messages.h"
#include "fuzz/config_rewrite_folder.h"
#include "fuzz/config_rewrite_model.h"
#include "platform/platform.h"
#include "prepare/config_rewrite.h"
#include "prepare/config_rewrite_recovery.h"

namespace {

constexpr size_t kMostBytes = 1048576;

// A fresh config/ holding the file as `before` says.
void PutConfigFolder(const ConfigFileBefore& before) {
  EmptyConfigFolder();
  if (!before.exists) return;
  if (before.is_folder) {
    mkdir(kFuzzConfigFile, 0755);
    return;
  }
  WriteFile(kFuzzConfigFile, before.bytes);
}

[[noreturn]] void Wrong(const char* what, int result, const std::string& printed, const std::string& expected,
                        const std::string& file) {
  std::fprintf(stderr, "config rewrite: %s\n  result %d, printed [%s]\n  expected [%s]\n  file (%zu bytes) [%.2000s]\n",
               what, result, printed.c_str(), expected.c_str(), file.size(), file.c_str());
  std::abort();
}

WriteStep StepOf(unsigned bits) {
  switch (bits) {
    case 1: return WriteStep::kWrite;
    case 2: return WriteStep::kLength;
    case 3: return WriteStep::kFlush;
    case 4: return WriteStep::kClose;
    default: return WriteStep::kNone;
  }
}

platform::Fault FaultOf(WriteStep step) {
  switch (step) {
    case WriteStep::kWrite: return platform::Fault::FileWrite;
    case WriteStep::kLength: return platform::Fault::FileLength;
    case WriteStep::kFlush: return platform::Fault::FileFlush;
    default: return platform::Fault::FileClose;
  }
}

// Comment lines of 64 bytes (the last one shorter), `length` bytes in all.
std::string Padding(size_t length) {
  std::string pad;
  pad.reserve(length);
  while (pad.size() < length) {
    size_t line = std::min<size_t>(64, length - pad.size());
    pad += line == 1 ? std::string("\n") : "#" + std::string(line - 2, 'p') + "\n";
  }
  return pad;
}

// Arms the failures: the first failing step fails at its first call; the
// way back's step at its second call when the write called it before
// failing (it comes earlier in the order), else at its first.
void ArmFailures(const ConfigFileBefore& before) {
  if (before.fails == WriteStep::kNone) return;
  platform::fail_call_for_tests(FaultOf(before.fails), 1);
  if (before.way_back_fails == WriteStep::kNone || before.way_back_fails == before.fails) return;
  uint32_t nth = static_cast<int>(before.way_back_fails) < static_cast<int>(before.fails) ? 2 : 1;
  platform::fail_call_for_tests(FaultOf(before.way_back_fails), nth);
}

void DisarmFailures() {
  for (WriteStep step : {WriteStep::kWrite, WriteStep::kLength, WriteStep::kFlush, WriteStep::kClose})
    platform::fail_call_for_tests(FaultOf(step), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  EnterWorkFolder();
  ConfigFileBefore before;
  before.exists = (data[0] & 1) == 0;
  before.is_folder = (data[0] & 2) != 0;
  before.fails = StepOf((data[0] >> 2) & 7);
  before.way_back_fails = StepOf((data[0] >> 5) & 7);
  const size_t padded_to = (data[1] & 0xF0) == 0xF0 ? kMostBytes - 8 + (data[1] & 0x0F) : 0;
  uint32_t raw_port = static_cast<uint32_t>(data[2]) | static_cast<uint32_t>(data[3]) << 8 |
                      static_cast<uint32_t>(data[4]) << 16 | static_cast<uint32_t>(data[5]) << 24;
  int port = static_cast<int>(raw_port);
  const char* p = reinterpret_cast<const char*>(data) + 6;
  const char* end = reinterpret_cast<const char*>(data) + size;
  std::string server;
  while (p < end && *p != '\0') server += *p++;
  if (p < end) ++p;
  std::string bytes(p, end);
  before.bytes = bytes.size() < padded_to ? Padding(padded_to - bytes.size()) + bytes : bytes;

  PutConfigFolder(before);
  RewriteExpected expected = ExpectedRewrite(before, server, port);
  TakeCapturedMessages();
  ArmFailures(before);
  int result = RewriteRemoteLines(server.c_str(), port);
  DisarmFailures();
  std::string printed = TakeCapturedMessages();
  std::string file = before.exists && !before.is_folder ? ReadFile(kFuzzConfigFile) : std::string();

  const bool succeeds = expected.failure == RewriteExpected::Failure::kNone;
  if (result != (succeeds ? 1 : 0)) Wrong("wrong result", result, printed, expected.printed, file);
  if (expected.failure == RewriteExpected::Failure::kReadError) {
    // Any one error line.
    if (printed.compare(0, 7, "Error: ") != 0 || printed.find('\n') != printed.size() - 1)
      Wrong("wrong message", result, printed, "one error line", file);
  } else if (printed != expected.printed) {
    Wrong("wrong message", result, printed, expected.printed, file);
  }
  if (succeeds && file != expected.file) Wrong("file not rewritten as the rules say", result, printed, expected.file, file);
  const bool unchanged = !before.exists || before.is_folder || file == before.bytes;
  if (!succeeds && expected.file_kept && !unchanged)
    Wrong("a failed rewrite changed the file", result, printed, expected.printed, file);
  if (!succeeds && !expected.file_kept) {
    // The way back failed: the recovery file keeps the old bytes, and the
    // next dial-up puts them back.
    if (RecordedOldBytes(ReadFile(kFuzzRecoveryFile)) != before.bytes)
      Wrong("the recovery file lost the old bytes", result, printed, "", file);
    TakeCapturedMessages();
    if (PutBackInterruptedRewrite() != 1 || ReadFile(kFuzzConfigFile) != before.bytes)
      Wrong("the old bytes were not put back", result, TakeCapturedMessages(), "", ReadFile(kFuzzConfigFile));
  }
  std::vector<std::string> entries = ConfigFolderEntries();
  const std::vector<std::string> expected_entries =
      before.exists ? std::vector<std::string>{std::strrchr(kFuzzConfigFile, '/') + 1} : std::vector<std::string>{};
  if (entries != expected_entries) Wrong("a file was left beside the config or taken away", result, printed, "", file);
  LeaveWorkFolder();
  return 0;
}
