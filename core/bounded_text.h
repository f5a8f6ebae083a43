// Bounded copies into the fixed-width text fields. Every copy stops one byte
// short of the field's width and always leaves the text terminated, so no
// text can run past its field whatever the source holds.
#pragma once

#include <cstddef>
#include <cstring>

// Copies at most size-1 bytes of src into dst and terminates it. Returns
// the length of the text in dst. A size of 0 writes nothing.
inline size_t CopyTextInto(char* dst, size_t size, const char* src) {
  if (size == 0) return 0;
  size_t n = 0;
  while (n + 1 < size && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
  return n;
}

template <size_t N>
inline size_t CopyText(char (&dst)[N], const char* src) {
  return CopyTextInto(dst, N, src);
}

// Appends src behind the text in dst, within size bytes. Returns the new
// length.
inline size_t AppendTextInto(char* dst, size_t size, const char* src) {
  size_t used = strnlen(dst, size);
  if (used >= size) return used;  // not terminated: leave it alone
  return used + CopyTextInto(dst + used, size - used, src);
}

template <size_t N>
inline size_t AppendText(char (&dst)[N], const char* src) {
  return AppendTextInto(dst, N, src);
}

// True when src, with its terminator, fits in a field of `size` bytes.
inline bool TextFits(const char* src, size_t size) {
  return strnlen(src, size) < size;
}

// Overwrites the whole field with NULs through volatile stores, which the
// compiler may not drop as it may drop a memset of a field read no more.
template <size_t N>
inline void WipeText(char (&field)[N]) {
  volatile char* bytes = field;
  for (size_t i = 0; i < N; ++i) bytes[i] = '\0';
}
