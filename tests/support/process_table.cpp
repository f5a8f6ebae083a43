#include "tests/support/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool ReadProcessStat(pid_t pid, ProcessStat* stat) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // "pid (name) state ppid ...": the name may hold blanks and brackets.
  const char* name_end = std::strrchr(text, ')');
  int parent = 0;
  if (name_end == nullptr || std::sscanf(name_end + 1, " %c %d", &stat->state, &parent) != 2) return false;
  stat->parent = static_cast<pid_t>(parent);
  return true;
}

std::vector<pid_t> ProcessIds() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return pids;
}

int CountChildren(pid_t parent, bool zombies_only) {
  int count = 0;
  ProcessStat stat;
  for (pid_t pid : ProcessIds())
    if (ReadProcessStat(pid, &stat) && stat.parent == parent && (!zombies_only || stat.state == 'Z')) ++count;
  return count;
}
