// A file size limit for the calling process while the object lives, the
// way the tests make a disk that fills (a full disk or a quota): writes
// beyond `bytes` fail with EFBIG instead of raising SIGXFSZ. POSIX only.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include "tests/support/not_copyable.h"

class FileSizeLimit : NotCopyable {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous_action_);
    if (getrlimit(RLIMIT_FSIZE, &previous_limit_) != 0) return;
    rlimit limit = previous_limit_;
    limit.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    if (set_) setrlimit(RLIMIT_FSIZE, &previous_limit_);
    sigaction(SIGXFSZ, &previous_action_, nullptr);
  }

  // False when the limit could not be set.
  bool set() const { return set_; }

 private:
  struct sigaction previous_action_ = {};
  rlimit previous_limit_ = {};
  bool set_ = false;
};
