// Diagnostics on the host process's standard output. Each message is
// flushed at once, so that it appears promptly and in order even when
// standard output is a pipe or a file.
#pragma once

// Prints the text and one newline ("%s\n").
void PrintMessage(const char* text);

// A plain formatted print: nothing is added to the text.
void PrintFormatted(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
