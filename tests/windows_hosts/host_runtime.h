/* What the MSVC-mode test hosts need beside the library's header: they are
 * built without a C runtime or Windows headers (only kavo_openvpn.h is
 * taken from the project), so the few kernel32 calls are declared here and
 * the small helpers are in host_runtime.c. */
#ifndef KAVO_HOST_RUNTIME_H
#define KAVO_HOST_RUNTIME_H

#ifdef __cplusplus
extern "C" {
#endif

__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) long __stdcall InterlockedIncrement(long volatile *value);

/* Writes text to standard output in one write. */
void HostPrint(const char *text);
/* Writes a label and a decimal number and a line feed. */
void HostPrintNumber(const char *label, long number);
/* The caller's stack pointer at the call of this function. Two readings in
 * one function that differ across a call show a callee that removed the
 * wrong number of argument bytes. */
unsigned long __cdecl HostCallerStack(void);
/* Waits up to `milliseconds` until *counter is at least `count`. */
int HostWaitFor(long volatile *counter, long count, unsigned long milliseconds);

#ifdef __cplusplus
}
#endif

#endif
