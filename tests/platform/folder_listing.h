// A whole folder listing through the platform layer, for the tests of both
// backends.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using Entries = std::vector<std::pair<std::string, uint32_t>>;  // name, attributes

// Every entry that `pattern` lists, in the listing's order. Checks what
// the layer promises of the listing's end and of its close. A pattern that
// lists nothing gives no entries and its last error in `error`.
Entries ListFolder(const std::string& pattern, uint32_t* error = nullptr);
