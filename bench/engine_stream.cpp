#include "bench/engine_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Texts of the kind an engine logs while it sets a tunnel up. None of them
// holds a text that the monitor acts on.
const char* const kMessages[] = {
    "TCP/UDP: Preserving recently used remote address: [AF_INET]203.0.113.7:1194",
    "UDPv4 link local: (not bound)",
    "TLS: Initial packet from [AF_INET]203.0.113.7:1194, sid=8c0e2f4a 1b7d6e90",
    "VERIFY OK: depth=1, CN=Example Tunnel CA",
    "Control Channel: TLSv1.3, cipher TLSv1.3 TLS_AES_256_GCM_SHA384, peer certificate: 2048 bit RSA",
    "Data Channel: cipher 'AES-256-GCM', peer-id: 0, compression: 'stub'",
    "Outgoing Data Channel: Cipher 'AES-256-GCM' initialized with 256 bit key",
    "Timers: ping 10, ping-restart 120",
};
const char kAddressMessage[] = "PUSH: Received control message: 'PUSH_REPLY,route-gateway 10.8.0.1,topology subnet,ifconfig 10.8.0.6 255.255.255.0'";
const char kFiller[] = " abcdefghijklmnopqrstuvwxyz0123456789";

// One line of exactly `content` characters (no '\n').
void AppendLine(std::string& out, size_t content, size_t number) {
  char head[512];
  bool address = content >= 60 && number % 1000 == 999;
  std::snprintf(head, sizeof head, "2025-03-14 09:26:%02zu us=%06zu %s", number % 60, number % 1000000,
                address ? kAddressMessage : kMessages[number % (sizeof kMessages / sizeof kMessages[0])]);
  size_t start = out.size();
  out.append(head, std::min(content, std::strlen(head)));
  while (out.size() - start < content) {
    size_t need = content - (out.size() - start);
    out.append(kFiller, std::min(need, sizeof kFiller - 1));
  }
  out.push_back('\n');
}

// What a log receives for one engine line of `content` characters.
void CountPieces(EngineStream& s, size_t content) {
  size_t full = content / kLongestPiece;
  size_t rest = content % kLongestPiece;
  s.logged_lines += full + (rest > 0 ? 1 : 0);
  s.logged_bytes += full * (kLongestPiece + 1) + (rest > 0 ? rest + 1 : 0);
}

}  // namespace

EngineStream LogLines(size_t length, size_t count, WriteMode mode) {
  EngineStream s;
  s.mode = mode;
  size_t content = length > 0 ? length - 1 : 0;
  s.bytes.reserve(length * count);
  for (size_t i = 0; i < count; ++i) {
    AppendLine(s.bytes, content, i);
    CountPieces(s, content);
  }
  return s;
}

EngineStream LongRuns(size_t run_length, size_t count) {
  EngineStream s;
  s.mode = WriteMode::kBlocks;
  s.bytes.reserve((run_length + 1) * count);
  for (size_t i = 0; i < count; ++i) {
    for (size_t n = 0; n < run_length; ++n) s.bytes.push_back(kFiller[1 + (i + n) % (sizeof kFiller - 2)]);
    s.bytes.push_back('\n');
    CountPieces(s, run_length);
  }
  return s;
}

bool WriteAllBytes(platform::Handle pipe, const char* bytes, size_t size) {
  while (size > 0) {
    uint32_t written = 0;
    if (!platform::write_file(pipe, bytes, static_cast<uint32_t>(size), &written) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

StreamWriter::StreamWriter(platform::Handle write_end, const EngineStream& stream)
    : thread_([this, write_end, &stream] {
        while (!go_.load()) std::this_thread::yield();
        const char* next = stream.bytes.data();
        const char* end = next + stream.bytes.size();
        while (next < end) {
          size_t size;
          if (stream.mode == WriteMode::kBlocks) {
            size = std::min<size_t>(65536, static_cast<size_t>(end - next));
          } else {
            const void* newline = std::memchr(next, '\n', static_cast<size_t>(end - next));
            size = newline == nullptr ? static_cast<size_t>(end - next)
                                      : static_cast<size_t>(static_cast<const char*>(newline) - next) + 1;
          }
          if (!WriteAllBytes(write_end, next, size)) break;
          next += size;
        }
        platform::close_handle(write_end);
      }) {}

StreamWriter::~StreamWriter() { Join(); }

void StreamWriter::Join() {
  if (thread_.joinable()) thread_.join();
}
