#include "prepare/stale_engine_sweep.h"

#include <cstring>

#include "core/fixed_names.h"
#include "core/print_message.h"
#include "platform/platform.h"

namespace {

// The messages are GBK (code page 936) bytes.
// "找到啦": found it.
const char kFound[] = "\xd5\xd2\xb5\xbd\xc0\xb2\n";
// "有一个openvpn进程，已经成功结束!": an openvpn process has been ended
// successfully.
const char kEnded[] =
    "\xd3\xd0\xd2\xbb\xb8\xf6" "openvpn" "\xbd\xf8\xb3\xcc\xa3\xac\xd2\xd1\xbe\xad\xb3\xc9\xb9\xa6"
    "\xbd\xe1\xca\xf8" "!\n";
// "有一个openvpn已经启动了----但是没有关闭成功!": an openvpn has been
// started but closing it failed.
const char kNotEnded[] =
    "\xd3\xd0\xd2\xbb\xb8\xf6" "openvpn" "\xd2\xd1\xbe\xad\xc6\xf4\xb6\xaf\xc1\xcb" "----"
    "\xb5\xab\xca\xc7\xc3\xbb\xd3\xd0\xb9\xd8\xb1\xd5\xb3\xc9\xb9\xa6" "!\n";
// "没有检测到openvpn.exe在运行": no running openvpn.exe was detected.
const char kNoneRunning[] =
    "\xc3\xbb\xd3\xd0\xbc\xec\xb2\xe2\xb5\xbd" "openvpn.exe" "\xd4\xda\xd4\xcb\xd0\xd0\n";

void Print(const char* message) { PrintFormatted("%s", message); }

// Ends one engine process. Returns 1, or 0 after printing why.
int EndEngine(uint32_t process_id) {
  Print(kFound);
  // An engine that ends by itself after the snapshot (the last run's
  // engine, stopped at the same moment) is no stale engine: gone before it
  // is opened, or ended before it is terminated.
  platform::Handle process = platform::open_process_for_termination(process_id);
  if (process == nullptr) {
    if (platform::last_error() == platform::kErrorInvalidParameter) return 1;
    Print("Error: Failed to open the process\n");
    return 0;
  }
  bool ended = platform::terminate_process(process, 0) || platform::process_has_ended(process);
  platform::close_handle(process);
  if (!ended) {
    Print(kNotEnded);
    return 0;
  }
  Print(kEnded);
  return 1;
}

}  // namespace

int SweepStaleEngines() {
  platform::Handle snapshot = platform::snapshot_processes();
  if (snapshot == platform::kInvalidHandle) {
    Print("Error: Failed to get the snapshot\n");
    return 0;
  }
  platform::ProcessEntry info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  int result = 1;
  for (bool more = platform::process_first(snapshot, &info); more;
       more = platform::process_next(snapshot, &info)) {
    if (std::strcmp(info.exe_file, kEngineFileName) != 0) continue;
    if (!EndEngine(info.process_id)) {
      result = 0;
      break;
    }
  }
  // Printed at the end of every completed walk, also when engines were ended.
  if (result == 1) Print(kNoneRunning);
  platform::close_handle(snapshot);
  return result;
}
