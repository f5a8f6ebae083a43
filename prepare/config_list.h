// The config list: fills the connection table from the engine
// configuration files in config_dir and its direct subfolders.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// Scans config_dir, then each of its subfolders (one level deep, in the
// order found), filling connections and config_count. Always returns 1.
int BuildFileList();

// Fills the name, folder and log path of record `index`. Returns 1, or 0
// when no log file name can be built.
int FillConnection(int index, const char* file_name, const char* folder);

// Replaces the extension of `name` (after its last '.', not looking past
// a '\\') with `extension`. Returns 1 when dst holds the new name, else 0;
// silent: FillConnection prints why it has no log name.
int MakeLogFileName(char* dst, size_t size, const char* name, const char* extension);

// 2 for a directory, 1 for a config file (name ends in "." extension), 0
// for anything else.
int ClassifyFindEntry(const platform::FindData& entry, const char* extension);

// 1 when one of the first config_count records has this file_name, else 0:
// a question, answered in the 1/0 that the config list's callers test.
int ConfigNameExists(const char* name);
