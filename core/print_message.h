// Diagnostics on the host process's standard output. Each message is
// flushed at once, so that it appears promptly and in order even when
// standard output is a pipe or a file.
//
// Every text the host sees, printed here or sent with an event, is matched
// by hosts and their users byte for byte: each message stands exactly as it
// is written at its call, misspellings, odd spacing and trailing line feeds
// included ("Error: Fialed to read pipe data", "only one simultanious
// connection on old version!", "... int ReadLineFromStdOut()"). Never
// correct or reword one; a new message is a new text.
#pragma once

// Prints the text and one newline ("%s\n").
void PrintMessage(const char* text);

// A plain formatted print: nothing is added to the text.
void PrintFormatted(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
