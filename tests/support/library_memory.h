// What a loaded library keeps in its own static memory: the writable
// sections of its image (data and zeroed data), where every record of the
// plug-in lives.
#pragma once

#include <string>

// True when the writable sections of the loaded library `module` (the
// handle that dlopen or LoadLibrary gave) hold `bytes` anywhere. Sets
// *scanned to the number of bytes looked at (0 when the sections could not
// be found).
bool LibraryMemoryHolds(void* module, const std::string& bytes, size_t* scanned);
