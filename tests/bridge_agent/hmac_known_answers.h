// Known answers of HMAC-SHA256 (RFC 4231, test cases 1 and 2), against
// which the agent's libcrypto and the relay's BCrypt are both checked, so
// that the two sides of the proof compute the same function.
#pragma once

#include <gtest/gtest.h>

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

// Checks an HMAC-SHA256 of the shape bool(key, key size, data, data size,
// mac) against every known answer; `Mac` is its result's size.
template <size_t Mac, typename Hmac>
void ExpectKnownAnswers(Hmac hmac) {
  for (const Case& c : kCases) {
    unsigned char mac[Mac];
    ASSERT_TRUE(hmac(reinterpret_cast<const unsigned char*>(c.key.data()), c.key.size(),
                     reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size(), mac));
    EXPECT_EQ(Hex(mac, sizeof mac), c.mac) << c.data;
  }
}

}  // namespace hmac_known_answers
