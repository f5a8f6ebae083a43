// The dial-up sequence and the hang-up.
#pragma once

#include <cstdint>

// Runs the dial-up stages in order; the first that fails ends the dial-up
// with its result (a DialResult) after printing its message.
int DialUp(const char* user_name, const char* password, const char* server, int port);

// Frees the rich-edit library and signals connection 0's engine to exit.
void DialDown();

// The host's hang-up (dial_down_mode3): DialDown, and a dial-up under way
// on another thread is hung up too.
void HostHangUp();

// The version of a library that exports "DllGetVersion": the major version
// in the upper 16 bits, the minor in the lower 16; 0 when it cannot be had.
uint32_t GetShellVersion(const char* library_name);

// Loads "RICHED20.DLL" unless it is loaded already. Returns 1, or 0 when it
// cannot be loaded; silent: the dial-up prints its stage's message.
int LoadRichEdit();
