// The plug-in's diagnostics, kept in memory instead of printed: the fuzz
// targets compare them with what their models expect, and a fuzzer that
// printed every message would spend its time on the console.
#pragma once

#include <string>

// Everything printed since the last call, then forgotten.
std::string TakeCapturedMessages();
