// The few operating-system facts that the stand-in engine records, on
// either target.
#pragma once

#include <cstddef>

void StandinPrepareStreams();  // binary standard streams
bool StandinExecutableFolder(char* buffer, size_t size);
bool StandinCurrentFolder(char* buffer, size_t size);
unsigned long StandinProcessId();
// The command line as the process received it (Windows), or null where a
// process receives only its arguments (Linux).
const char* StandinCommandLine();
// Linux: the nice value; Windows: the priority class.
long StandinPriority();
void StandinSleep(unsigned ms);
