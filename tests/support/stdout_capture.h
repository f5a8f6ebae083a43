// Captures every byte written to the process's standard output, as it
// reaches the file: unlike GoogleTest's own capture, nothing is translated,
// so tests see the "\r\n" that a Windows C runtime writes in text mode.
#pragma once

#include <string>

void CaptureStdout();
// Ends the capture and returns the bytes written since CaptureStdout.
std::string CapturedStdout();
