/*
 * Provides console output, a stack-pointer reading and a polling wait for hosts that have no C
 * runtime, using kernel32 calls and one compiler intrinsic.
 */
#include "host_runtime.h"

__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *bytes, unsigned long size,
                                              unsigned long *written, void *overlapped);
void *_AddressOfReturnAddress(void);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

static unsigned long TextLength(const char *text) {
  unsigned long n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

void HostPrint(const char *text) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, TextLength(text), &written, 0);
}

void HostPrintNumber(const char *label, long number) {
  /* The label is cut at 80 characters, leaving 16 for a sign, ten digits, the line feed and the
     terminator. */
  char line[96];
  char digits[16];
  unsigned long n = 0, d = 0;
  /* Negating as unsigned also handles the lowest long: -2147483648 gives 2147483648. */
  unsigned long magnitude = number < 0 ? 0ul - (unsigned long)number : (unsigned long)number;
  while (label[n] != '\0' && n < sizeof line - 16) line[n] = label[n], ++n;
  if (number < 0) line[n++] = '-';
  do {
    digits[d++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (d > 0) line[n++] = digits[--d];
  line[n++] = '\n';
  line[n] = '\0';
  HostPrint(line);
}

/* Inlined, it would have no return address of its own to measure from. */
__declspec(noinline) unsigned long __cdecl HostCallerStack(void) {
  /* The return address sits just below the caller's stack pointer. */
  return (unsigned long)_AddressOfReturnAddress() + 4;
}

int HostWaitFor(long volatile *counter, long count, unsigned long milliseconds) {
  /* Counts sleeps, not clock time: a limit of 50 gives up after three sleeps. */
  unsigned long waited = 0;
  while (*counter < count) {
    if (waited >= milliseconds) return 0;
    Sleep(20);
    waited += 20;
  }
  return 1;
}
