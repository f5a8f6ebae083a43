#include "prepare/config_rewrite_record.h"

#include <cstring>

namespace {

// Names the format; a later format gets another.
const char kMagic[16] = {'k', 'a', 'v', 'o', ' ', 'r', 'e', 'c', 'o', 'v', 'e', 'r', 'y', ' ', '1', '\n'};
constexpr size_t kChecksumAt = kRecordHeaderBytes - 8;

constexpr uint64_t kMultiplier1 = 0x9E3779B97F4A7C15ull;  // odd, from the golden ratio
constexpr uint64_t kMultiplier2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kMultiplier3 = 0x165667B19E3779F9ull;

uint64_t RotateLeft(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

uint64_t Load64(const unsigned char* p) {
  uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = x << 8 | p[i];
  return x;
}

void Store64(unsigned char* p, uint64_t x) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(x >> (8 * i));
}

// A word of the checked bytes: read as one load where the machine is
// little-endian, as both targets are (the same value either way).
uint64_t Word(const unsigned char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
#else
  return Load64(p);
#endif
}

uint64_t Mix(uint64_t lane, uint64_t word) { return RotateLeft(lane + word * kMultiplier2, 31) * kMultiplier1; }

uint64_t Avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= kMultiplier2;
  h ^= h >> 29;
  h *= kMultiplier3;
  return h ^ (h >> 32);
}

}  // namespace

// Four lanes over 32-byte blocks (independent multiplies keep a config of
// 1 MiB well under a millisecond), then the rest by words and bytes.
uint64_t Checksum(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const unsigned char* const end = p + size;
  uint64_t a = kMultiplier1, b = kMultiplier2, c = kMultiplier3, d = ~kMultiplier1;
  for (; end - p >= 32; p += 32) {
    a = Mix(a, Word(p));
    b = Mix(b, Word(p + 8));
    c = Mix(c, Word(p + 16));
    d = Mix(d, Word(p + 24));
  }
  uint64_t h = RotateLeft(a, 1) + RotateLeft(b, 7) + RotateLeft(c, 12) + RotateLeft(d, 18) + size;
  for (; end - p >= 8; p += 8) h = Mix(h, Word(p));
  for (; p < end; ++p) h = Mix(h, *p);
  return Avalanche(h);
}

void EncodeRecordHeader(const RecoveryRecord& record, unsigned char (&header)[kRecordHeaderBytes]) {
  std::memcpy(header, kMagic, sizeof kMagic);
  Store64(header + 16, record.old_length);
  Store64(header + 24, record.old_checksum);
  Store64(header + 32, record.new_length);
  Store64(header + 40, record.new_checksum);
  Store64(header + 48, record.config.volume);
  Store64(header + 56, record.config.file);
  Store64(header + 64, static_cast<uint32_t>(record.port) | static_cast<uint64_t>(record.server_length) << 32);
  Store64(header + kChecksumAt, Checksum(header, kChecksumAt));
}

bool DecodeRecordHeader(const unsigned char (&header)[kRecordHeaderBytes], RecoveryRecord* record) {
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
  if (Load64(header + kChecksumAt) != Checksum(header, kChecksumAt)) return false;
  record->old_length = Load64(header + 16);
  record->old_checksum = Load64(header + 24);
  record->new_length = Load64(header + 32);
  record->new_checksum = Load64(header + 40);
  record->config.volume = Load64(header + 48);
  record->config.file = Load64(header + 56);
  const uint64_t port_and_server = Load64(header + 64);
  record->port = static_cast<int32_t>(static_cast<uint32_t>(port_and_server));
  record->server_length = static_cast<uint32_t>(port_and_server >> 32);
  // A server with its terminator fits where the put back reads it.
  return record->old_length <= kMostConfigBytes && record->new_length <= kMostConfigBytes &&
         record->server_length < kMostConfigBytes;
}

uint64_t RecordLength(const RecoveryRecord& record) {
  return kRecordHeaderBytes + record.old_length + record.server_length;
}
