// The processes of /proc as the tests count them (Linux).
#pragma once

#include <sys/types.h>

#include <vector>

struct ProcessStat {
  char state = 0;  // 'Z': ended, waiting to be reaped
  pid_t parent = 0;
};

// The state and parent of process `pid`; false once it is gone. Read
// without a stream, which would throw at a process that ends while read.
bool ReadProcessStat(pid_t pid, ProcessStat* stat);

// Every process id of /proc.
std::vector<pid_t> ProcessIds();

// The processes whose parent is `parent`, zombies included; with
// `zombies_only`, only the zombies.
int CountChildren(pid_t parent, bool zombies_only = false);
