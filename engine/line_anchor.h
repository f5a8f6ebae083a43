// Where the engine's own words stand in one of its output lines: the tests
// of the rows of engine_lines.h at their anchors.
#pragma once

#include <cstddef>

#include "engine/engine_lines.h"

// The line's message: the line without the time stamp that the engine
// writes before it, if it has one.
const char* MessageOf(const char* line);

// True when `row`'s text stands at its anchor in `message` (of `length`
// characters). `online_marker` is the marker that the version probe chose.
bool RowMatches(const EngineLine& row, const char* message, size_t length, const char* online_marker);

// The last option of a PUSH_REPLY message that begins with `option` (of
// `option_length` characters), or null. The engine applies the options in
// their order, so the last one is the one in effect.
const char* LastPushedOption(const char* message, size_t length, const char* option, size_t option_length);
