// Known answers of HMAC-SHA256 (RFC 4231, test cases 1 and 2), against
// which the agent's libcrypto and the relay's BCrypt are both checked, so
// that the two sides of the proof compute the same function.
#pragma once

#include <cstdio>
#include <string>

namespace hmac_known_answers {

struct Case {
  std::string key, data, mac;
};

inline const Case kCases[] = {
    {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
};

inline std::string Hex(const unsigned char* bytes, size_t size) {
  std::string out;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    out += digits;
  }
  return out;
}

}  // namespace hmac_known_answers
