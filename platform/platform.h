// The operating-system services that the plug-in's subsystems use.
//
// The subsystems include no system header: they call these functions, which
// keep the Win32 meaning of every operation. platform/win32/ passes each one
// straight to the Win32 API; platform/posix/ gives the same behaviour on
// Linux. Error numbers are Win32's on both targets (last_error()).
//
// Paths may use '\\' as a separator on both targets ("./bin\\openvpn.exe").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

// A handle of any kind (pipe end, process, thread, event, listing,
// snapshot, module). nullptr is "none".
using Handle = void*;
// What the listing and snapshot calls return on failure.
extern Handle const kInvalidHandle;

// Win32 error numbers that the subsystems test or print.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorBadFormat = 11;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorBrokenPipe = 109;
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorNoData = 232;  // a write to a pipe whose reader has gone
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorReadFault = 30;  // a stream's read failed
constexpr uint32_t kErrorFileExists = 80;
// The file layer's own refusals (see open_rewritten_file, open_own_file).
constexpr uint32_t kErrorFileTooLarge = 223;      // ERROR_FILE_TOO_LARGE
constexpr uint32_t kErrorStoppedOnSymlink = 681;  // ERROR_STOPPED_ON_SYMLINK
constexpr uint32_t kErrorInvalidOwner = 1307;     // ERROR_INVALID_OWNER
constexpr uint32_t kErrorCantAccessFile = 1920;   // ERROR_CANT_ACCESS_FILE

// The calling thread's last error, as GetLastError gives it. Any later call
// into the system may replace it (on Windows even one that succeeds, such
// as a thread's start or join): read it right after the call it reports on.
uint32_t last_error();
void set_last_error(uint32_t error);

// ---- handles -------------------------------------------------------------

// Closes any handle. Returns false (last error set) for a handle that is not
// open.
bool close_handle(Handle handle);

// Closes the handle when it is not null and returns null, so that
// `h = close_and_forget(h);` closes and forgets in one step.
inline Handle close_and_forget(Handle handle) {
  if (handle != nullptr) close_handle(handle);
  return nullptr;
}

// ---- pipes and reads/writes (pipe.cpp) -----------------------------------

// An anonymous pipe; both ends inheritable when `inheritable` is set.
bool create_pipe(Handle* read_end, Handle* write_end, bool inheritable);
// A second handle to the same pipe end or event within this process.
bool duplicate_handle(Handle source, Handle* target, bool inheritable);
// One blocking read of at most `size` bytes. A pipe whose writers have all
// gone fails with kErrorBrokenPipe.
bool read_file(Handle handle, void* buffer, uint32_t size, uint32_t* bytes_read);
// One write. A pipe whose reader has gone fails with kErrorNoData (never a
// signal).
bool write_file(Handle handle, const void* data, uint32_t size, uint32_t* bytes_written);

// The bytes written into the pipe of `read_end` that no reader has taken
// yet. False (with the last error) when it cannot be told.
bool pipe_unread_bytes(Handle read_end, uint32_t* count);

// Makes each later write to this pipe end reach the reader as a read of its
// own, as the engine's console input takes the plug-in's answers one write
// at a time: the user name and the password that follow each other without
// a line end stay apart. Only for the plug-in's end of an engine's input
// (a reader that asks for fewer bytes than a write holds loses the rest).
bool keep_write_boundaries(Handle write_end);

// ---- processes (process.cpp) ---------------------------------------------

constexpr uint32_t kStartfUseShowWindow = 0x00000001;
constexpr uint32_t kStartfUseStdHandles = 0x00000100;
constexpr uint16_t kSwHide = 0;

constexpr uint32_t kCreateNewConsole = 0x00000010;
constexpr uint32_t kCreateNoWindow = 0x08000000;

constexpr uint32_t kIdlePriorityClass = 0x00000040;
constexpr uint32_t kBelowNormalPriorityClass = 0x00004000;
constexpr uint32_t kNormalPriorityClass = 0x00000020;
constexpr uint32_t kAboveNormalPriorityClass = 0x00008000;
constexpr uint32_t kHighPriorityClass = 0x00000080;

// The parts of the Win32 startup record that a launch sets.
struct StartupInfo {
  uint32_t size;
  uint32_t flags;
  uint16_t show_window;
  Handle std_input;
  Handle std_output;
  Handle std_error;
};

struct ProcessInfo {
  Handle process;
  Handle thread;
  uint32_t process_id;
};

// This process's own startup information (GetStartupInfoA).
void get_startup_info(StartupInfo* info);

// Starts `application` with `command_line` (split into arguments as Windows
// splits them; its first word is only the program's name) in `working_dir`
// (null or empty: the current one). The priority class in `creation_flags`
// is honoured where the user may have it, else the normal class is used.
bool create_process(const char* application, const char* command_line,
                    bool inherit_handles, uint32_t creation_flags,
                    const char* working_dir, const StartupInfo* startup,
                    ProcessInfo* info);

// ---- process snapshot and termination (process_snapshot.cpp) -------------

struct ProcessEntry {
  uint32_t size;  // set to sizeof(ProcessEntry) before the first call
  uint32_t process_id;
  char exe_file[260];  // file name of the executable, without its folder
};

// A snapshot of every process; kInvalidHandle on failure.
Handle snapshot_processes();
bool process_first(Handle snapshot, ProcessEntry* entry);
bool process_next(Handle snapshot, ProcessEntry* entry);
// Opens a process for termination; null (last error set) on failure.
Handle open_process_for_termination(uint32_t process_id);
bool terminate_process(Handle process, uint32_t exit_code);
// True when the process has ended.
bool process_has_ended(Handle process);

// ---- events (event.cpp) --------------------------------------------------

// A named (or, with a null name, unnamed) event. An event of that name that
// exists already is opened and returned; last_error() is then
// kErrorAlreadyExists. Null on failure.
Handle create_event(bool manual_reset, bool initially_signalled, const char* name);
// Opens an existing named event; null when there is none.
Handle open_event(const char* name);
bool set_event(Handle event);
bool reset_event(Handle event);
// Waits up to `timeout_ms` (kWaitForever: no limit) for the event to be
// signalled. True when it is signalled.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
bool wait_event(Handle event, uint32_t timeout_ms);

// ---- threads and time (thread.cpp) ---------------------------------------

// Thread routines use the Win32 thread procedure's convention on Windows.
#if defined(_WIN32)
#define PLATFORM_THREAD_CALL __stdcall
#else
#define PLATFORM_THREAD_CALL
#endif
using ThreadRoutine = unsigned long(PLATFORM_THREAD_CALL*)(void* parameter);

// Starts a thread that runs at once. Returns its handle, null on failure.
// Closing the handle does not affect the thread. On Windows the thread
// holds a reference to the module that started it until it has returned,
// so that the module may be unloaded at any moment; on Linux the library is
// never unmapped (it is linked with -z nodelete).
Handle create_thread(ThreadRoutine routine, void* parameter, uint32_t* thread_id);
// Waits up to `ms` real milliseconds for `thread` to have ended, so that
// nothing of it is left in the process. True once it has. Windows: the
// thread's handle is signalled at its end. Linux: threads run detached
// and hold nothing of the process's once their routine has returned: true
// at once.
bool wait_for_thread_end(Handle thread, uint32_t ms);
// Makes a pipe read or write that `thread` is blocked in fail at once.
// For a pipe whose other end another process still holds after the child
// at that end has ended: under Wine the console host of a console child
// inherits the child's standard handles and may outlive it. Windows:
// CancelSynchronousIo, where the system has it. Linux: a child's end
// closes its pipe ends, and nothing is done. False when nothing was
// cancelled.
bool cancel_blocking_io(Handle thread);
// Sleeps for `ms` milliseconds of the plug-in's clock (see
// set_clock_divisor_for_tests).
void sleep_ms(uint32_t ms);
// Sleeps as sleep_ms does, but ends early once `event` is signalled. True
// when the event ended it.
bool sleep_ms_unless_signalled(Handle event, uint32_t ms);
// Milliseconds of a monotonic clock. On Windows it moves in ticks of the
// system timer (up to about 16 ms), so an interval measured with it may be
// that much shorter than the sleep that made it.
uint64_t monotonic_ms();

// ---- files and folders (file.cpp) ----------------------------------------

// fopen with the path's separators made right for the target.
std::FILE* open_file(const char* path, const char* mode);

// A file rewritten in place, as the config rewrite does it: opened with
// open_rewritten_file and read through the stream, then written with the
// calls below, in this order: write_file_at, set_file_length, flush_file,
// close_file. The file stays the same file (its attributes, ACL or
// permission bits, owner and hard links stay as they were); nothing is
// created beside it. Each call may be made to fail by fail_call_for_tests.

// Opens an existing file as open_file does (mode "rb" or "r+b"), without
// ever blocking and without being turned against another file. Linux: a
// FIFO, a device or a socket is refused before it is opened
// (kErrorCantAccessFile); a symbolic link is followed only when it belongs
// to this process's user or to the owner of the file it names
// (kErrorStoppedOnSymlink otherwise), the rule of the kernel's
// protected_symlinks. A folder opens for reading, and its reads fail.
// Windows: open_file; the path's links are followed.
std::FILE* open_rewritten_file(const char* path, const char* mode);

// Writes `size` bytes at `offset` of the file itself, past the stream's
// buffer (do no stream writes on the same stream). `*written` receives how
// many reached the file: the bytes from `offset` up to `offset + *written`
// are `data`'s, every other byte is as it was. False (last error set) when
// fewer than `size` did, as on a full disk. An injected failure writes the
// first half of the bytes and then fails, as a disk that fills half way.
bool write_file_at(std::FILE* file, uint64_t offset, const void* data, size_t size, size_t* written);
// Makes the file `length` bytes long (ftruncate; SetEndOfFile): cut, or
// grown with zero bytes. False (last error set) when the length is as it was.
bool set_file_length(std::FILE* file, uint64_t length);
// Hands what was written to the disk (fsync; FlushFileBuffers), so that a
// late write error shows while the file is still open.
bool flush_file(std::FILE* file);
// fclose. False (last error set) when the close reports an error; the
// stream is closed all the same.
bool close_file(std::FILE* file);

// Which file an open stream is: the same numbers for as long as the file
// exists, whatever its name (device and inode; volume serial number and
// file index).
struct FileIdentity {
  uint64_t volume;
  uint64_t file;
};
// The open file's identity and its length in bytes.
bool get_file_facts(std::FILE* file, FileIdentity* identity, uint64_t* length);

// A file made whole beside another and then given its final name, as the
// config rewrite keeps its recovery copy: write_new_file, then
// rename_file_durably. Each may be made to fail by fail_call_for_tests.

// A piece of the bytes that write_new_file writes.
struct FilePart {
  const void* data;
  size_t size;
};
// Writes the parts, one after the other, to a new file at `path` (a file
// of that name is removed first, even a read-only one on Windows; a link
// there is never followed), hands them to the disk and closes it. Only its
// owner may read it (mode 0600 on Linux; on Windows the folder's inherited
// access). False (last error set) when any step fails; nothing is then
// left at `path` unless its removal fails too. kErrorAlreadyExists when
// what stands at `path` cannot be removed (a folder, say).
bool write_new_file(const char* path, const FilePart* parts, size_t count);
// Gives the file `from` the name `to` in one step (a file named `to` is
// replaced), both in the same folder, and returns once the new name is on
// the disk (the folder flushed; MOVEFILE_WRITE_THROUGH).
bool rename_file_durably(const char* from, const char* to);
// As rename_file_durably, but never replaces: kErrorAlreadyExists when
// something has the name `to`. Whatever `from` is (a file, a folder, a
// link, a FIFO) is renamed itself; a link is never followed. Counts as a
// rename for fail_call_for_tests.
bool rename_file_unless_taken(const char* from, const char* to);
// Removes a file; a link itself, never what it names. A read-only
// attribute does not stop it on Windows: only files of the plug-in's own
// are removed. kErrorFileNotFound when there is none.
bool delete_file(const char* path);
// Opens for reading a file that this program made and nobody else can
// have changed: a regular file, never a link, FIFO, device or folder
// (kErrorCantAccessFile; nothing is opened that could block); at most
// `most_bytes` long (kErrorFileTooLarge); with one name only, and on Linux
// owned by this process's user with no access for others
// (kErrorInvalidOwner). Unbuffered: reads go straight to the caller's
// buffer. Null with the last error set; kErrorFileNotFound or
// kErrorPathNotFound when there is nothing at `path`.
std::FILE* open_own_file(const char* path, uint64_t most_bytes);

constexpr uint32_t kFileAttributeDirectory = 0x10;

struct FindData {
  uint32_t attributes;
  char file_name[260];
};

// Lists a folder: `pattern` is a folder followed by "\\*". Entries come in
// the file system's order, "." and ".." included. kInvalidHandle when the
// folder cannot be listed: kErrorPathNotFound when it does not exist; a
// file named as the folder gives a number of the system's own (Linux
// kErrorPathNotFound, Wine ERROR_INVALID_NAME).
Handle find_first_file(const char* pattern, FindData* data);
bool find_next_file(Handle listing, FindData* data);
bool find_close(Handle listing);

// ---- libraries (library.cpp) ---------------------------------------------

// The shell's DLLVERSIONINFO, which "DllGetVersion" fills. One type for the
// callers and every implementation (the POSIX stand-in, test libraries), so
// that clang's -fsanitize=function sees the same function type on both
// sides of the call.
struct DllVersionInfo {
  uint32_t cbSize;
  uint32_t dwMajorVersion;
  uint32_t dwMinorVersion;
  uint32_t dwBuildNumber;
  uint32_t dwPlatformID;
};

Handle load_library(const char* name);
// The handle of a library of that name that is loaded already, else null.
Handle get_module_handle(const char* name);
void* get_proc_address(Handle module, const char* name);
bool free_library(Handle module);

// ---- registry, read only (registry.cpp) -----------------------------------
// The calls give a Win32 error number as their result (kErrorSuccess: done)
// and leave last_error() alone, as RegOpenKeyExA and its kin do. On Linux
// the layer maps the network adapter class key to the tun driver (see
// posix/registry.cpp).

using RegistryKey = void*;
extern RegistryKey const kLocalMachine;  // HKEY_LOCAL_MACHINE

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorKeyDeleted = 1018;  // the key was deleted while open

// Value types.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

// Opens the key `path` below `parent` for reading.
uint32_t registry_open_key(RegistryKey parent, const char* path, RegistryKey* key);
// The name of the subkey at `index` (in the registry's order). `size` holds
// the buffer's size in characters and receives the name's length.
// kErrorNoMoreItems past the last subkey; kErrorMoreData when the name does
// not fit.
uint32_t registry_enum_key(RegistryKey key, uint32_t index, char* name, uint32_t* size);
// The type and the data of a value. `size` holds the buffer's size in bytes
// and receives the data's length; kErrorMoreData when the data does not fit.
uint32_t registry_query_value(RegistryKey key, const char* value_name, uint32_t* type, void* data,
                              uint32_t* size);
uint32_t registry_close_key(RegistryKey key);

// ---- test hooks -----------------------------------------------------------
// Used by the tests only; the library itself never calls them.

// Divides every sleep_ms by `divisor` (1: real time).
void set_clock_divisor_for_tests(uint32_t divisor);
// Makes load_library fail for the library of that name (compared without
// regard to case), as if it were missing; null restores every library.
void refuse_library_for_tests(const char* name);
// Makes the nth next call (1: the very next) of a service fail as the
// system would, with kErrorNotEnoughMemory; 0 cancels. For the failure
// paths that no real condition provokes. A close that is made to fail
// still closes the handle.
enum class Fault {
  PipeCreate,
  HandleDuplicate,
  HandleClose,
  EventCreate,
  ProcessCreate,
  ThreadCreate,
  ProcessSnapshot,
  ProcessOpen,
  ProcessTerminate,
  FileWrite,
  FileLength,
  FileFlush,
  FileClose,
  FileCreate,  // write_new_file
  FileRename,
  FileDelete,
  kCount
};
void fail_call_for_tests(Fault service, uint32_t nth);
// Makes the nth next call of a service end the whole process at once
// instead of failing, as a crash or a kill would at that moment: for the
// tests of what such an end leaves on the disk. A write_file_at writes the
// first half of its bytes first; every other call ends before it does
// anything. 0 cancels.
void end_process_in_call_for_tests(Fault service, uint32_t nth);
// The exit code of a process ended that way.
constexpr int kEndedInCallExitCode = 86;
// Used by the backends: true when this call is the one to fail (the last
// error is then set). A call picked to end the process ends it here,
// except write_file_at's, which ends in end_process_if_injected.
bool injected_failure(Fault service);
// Used by write_file_at after the half write of an injected failure: ends
// the process when the failure was picked to end it.
void end_process_if_injected(Fault service);
// The number of handles this process holds open (GetProcessHandleCount;
// on POSIX the entries of the handle table).
uint32_t open_handle_count();

// ---- registry test hooks ---------------------------------------------------

// The registry keys this process opened through the layer and has not
// closed yet.
uint32_t open_registry_key_count();
#if !defined(_WIN32)
// Serves HKEY_LOCAL_MACHINE from a folder tree instead of the tun driver
// mapping: a key is a folder, a subkey a subfolder, a value a file whose
// first line names its type ("REG_SZ") and whose bytes after that line are
// its data. Null restores the mapping.
void set_registry_fixture_for_tests(const char* folder);
// The device node that the mapping looks for (null: "/dev/net/tun").
void set_tun_device_for_tests(const char* path);
// The version that the stand-in shell library reports (0, 0: 6.0).
void set_shell_version_for_tests(uint32_t major, uint32_t minor);
#endif

}  // namespace platform
