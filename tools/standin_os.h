// The few operating-system facts that the stand-in engine records, on
// either target.
#pragma once

#include <cstddef>
#include <cstdio>

void StandinPrepareStreams();  // binary standard streams
// Folders and file names are UTF-8 on both targets, so that a folder named
// in any script works (Windows: through the wide file functions).
bool StandinExecutableFolder(char* buffer, size_t size);
bool StandinCurrentFolder(char* buffer, size_t size);
std::FILE* StandinOpen(const char* path, const char* mode);
unsigned long StandinProcessId();
// The command line as the process received it (Windows), or null where a
// process receives only its arguments (Linux).
const char* StandinCommandLine();
// Linux: the nice value; Windows: the priority class.
long StandinPriority();
void StandinSleep(unsigned ms);
// The bytes waiting unread in the standard input pipe; -1 when it cannot
// be told.
long StandinUnreadInput();
