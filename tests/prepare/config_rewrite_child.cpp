// A process that runs one config rewrite, for the tests of what a crash or
// a kill in the middle of it leaves on the disk.
//
// usage: kavo_rewrite_child FOLDER SERVER PORT [SERVICE NTH]
//   Runs the rewrite with FOLDER as the current folder. SERVICE (create,
//   rename, write, length, flush, close, delete) and NTH make the nth call
//   of that file service end the process in the middle of the rewrite.
// Prints "ready" once it is about to start, then the rewrite's own lines
// and "result N"; a process ended in the middle prints no result line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"
#include "prepare/config_rewrite.h"

namespace {

bool FaultNamed(const char* name, platform::Fault* fault) {
  using platform::Fault;
  const struct {
    const char* name;
    Fault fault;
  } services[] = {{"create", Fault::FileCreate}, {"rename", Fault::FileRename}, {"write", Fault::FileWrite},
                  {"length", Fault::FileLength}, {"flush", Fault::FileFlush},   {"close", Fault::FileClose},
                  {"delete", Fault::FileDelete}};
  for (const auto& s : services) {
    if (std::strcmp(s.name, name) == 0) {
      *fault = s.fault;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: kavo_rewrite_child FOLDER SERVER PORT [SERVICE NTH]\n");
    return 2;
  }
  std::error_code error;
  std::filesystem::current_path(argv[1], error);
  if (error) {
    std::fprintf(stderr, "kavo_rewrite_child: cannot enter %s\n", argv[1]);
    return 2;
  }
  if (argc == 6) {
    platform::Fault fault;
    if (!FaultNamed(argv[4], &fault)) {
      std::fprintf(stderr, "kavo_rewrite_child: no service %s\n", argv[4]);
      return 2;
    }
    platform::end_process_in_call_for_tests(fault, static_cast<uint32_t>(std::atoi(argv[5])));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int result = RewriteRemoteLines(argv[2], std::atoi(argv[3]));
  std::printf("result %d\n", result);
  std::fflush(stdout);
  return 0;
}
