// The fixed settings, loaded at each dial-up.
#pragma once

#include <cstdint>

// Loads the fixed texts and the three script timeouts into settings.
// Returns 1, or 0 (its message printed) when a timeout lies outside 0..99.
int get_file_path();

// The decimal value of a text read from its start: leading blanks, an
// optional sign, then digits up to the first other character. A text
// without digits is 0; a value beyond 32 bits saturates.
int32_t DecimalValue(const char* text);

// Stores a timeout text, sets its value, and checks that it lies in 0..99
// (printing `range_message` when it does not). Returns 1 or 0.
int LoadTimeout(char (&text_field)[4], int32_t& value, const char* text,
                const char* range_message);
