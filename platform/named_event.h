// Named events on Linux: how the POSIX platform layer shares an event
// between processes. This is part of the engine contract on Linux: the
// plug-in creates the exit event, and the engine that it starts (the
// stand-in engine, or the bridge in front of the real OpenVPN) waits for it.
//
// The mechanism:
//
// - An event is a file in the event folder. The folder is the value of the
//   environment variable KAVO_EVENT_DIR when it is set and not empty, else
//   "/tmp/kavo_openvpn-events-<uid>" (<uid>: the effective user id in
//   decimal). The folder is made (mode 0700) when it is missing. It is used
//   only when it is a directory (not a symbolic link) that the effective
//   user owns and that neither group nor others may write; otherwise every
//   event call fails with kErrorAccessDenied (5). A process that is to see
//   the plug-in's events must therefore run as the same user with the same
//   KAVO_EVENT_DIR (children inherit both).
// - The file's name is the event's name, after a leading "Global\" or
//   "Local\" (Win32's namespaces) has been removed. A name that is then
//   empty, "." or "..", holds '/' or '\\', or is longer than 255 bytes is
//   refused with kErrorInvalidParameter (87).
// - The file holds one byte at offset 0: '1' when the event is signalled;
//   '0', any other byte or an empty file when it is not. set_event and
//   reset_event write that byte (pwrite); wait_event reads it (pread) every
//   kEventPollMs milliseconds until it is '1' or the time is up.
// - create_event makes the file (O_EXCL, mode 0600) holding its initial
//   state. When the file exists already, it opens it and leaves its state
//   alone, and last_error() is kErrorAlreadyExists (183), as on Win32.
//   open_event opens an existing file; a missing one gives null and
//   kErrorFileNotFound (2).
// - Files are never removed, so an event outlives its handles (unlike a
//   Win32 event). An event left signalled by an earlier run, one that
//   crashed included, would end a new engine at once: the creator resets it
//   before it starts the engine (the plug-in's MakeExitEvent does).
// - An auto-reset event (create_event with manual_reset false) is reset by
//   the waiter that sees it signalled, under an flock of the file, so that
//   one waiter at a time takes it. open_event gives manual-reset handles.
// - Unnamed events (a null name) live in the process only.
//
// An engine that links the platform layer needs nothing of this header: it
// calls platform::open_event and platform::wait_event, which keep to the
// above (the stand-in engine does). A program that does not link it (a
// script, the bridge if it is kept apart) reads the byte of the file whose
// path named_event_path gives, or builds that path by the rules above.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

constexpr char kEventFolderVariable[] = "KAVO_EVENT_DIR";
constexpr char kDefaultEventFolderPrefix[] = "/tmp/kavo_openvpn-events-";
constexpr char kEventSignalled = '1';
constexpr char kEventNotSignalled = '0';
constexpr uint32_t kEventPollMs = 20;

#if !defined(_WIN32)
// The path of the named event's file, in `path` of `size` bytes; the
// event folder is made and checked on the way. False with the last error
// set (87 for a refused name, 5 for an unsafe folder, 206 when the path does
// not fit). POSIX only: on Windows events are the system's own.
bool named_event_path(const char* name, char* path, size_t size);
#endif

}  // namespace platform
