// The recovery record: what the recovery file of the config rewrite holds,
// so that the put back can prove what it may restore.
//
//   header (kRecordHeaderBytes)  what the rewrite was doing, below
//   old bytes                    the config file's bytes before the rewrite
//   server                       the server the rewrite wrote, unterminated
//
// The header gives the length and checksum of the old bytes and of the new
// text the rewrite was writing, the port, the server's length and the
// config file's identity, and ends with a checksum of itself. A file that
// is not exactly such a record, to the byte, is no record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "prepare/config_rewrite.h"

constexpr size_t kRecordHeaderBytes = 80;
// The longest record: a config's old bytes, and a server that fits in its
// new text.
constexpr uint64_t kMostRecordBytes = kRecordHeaderBytes + 2 * static_cast<uint64_t>(kMostConfigBytes);

struct RecoveryRecord {
  uint64_t old_length;
  uint64_t old_checksum;
  uint64_t new_length;
  uint64_t new_checksum;
  platform::FileIdentity config;
  int32_t port;
  uint32_t server_length;
};

// A 64-bit checksum of the bytes: tells a torn, cut or changed copy from
// the one written, and a text from another of the same length. Not a
// defence against someone who makes a collision on purpose: the owner
// check and the byte for byte comparison are.
uint64_t Checksum(const void* data, size_t size);

void EncodeRecordHeader(const RecoveryRecord& record, unsigned char (&header)[kRecordHeaderBytes]);
// Whether the header is one that EncodeRecordHeader wrote, with lengths
// within what a rewrite keeps (a question: what is no record is set aside,
// not failed on); *record is filled as it is read.
bool DecodeRecordHeader(const unsigned char (&header)[kRecordHeaderBytes], RecoveryRecord* record);
// The length of the whole record of that header.
uint64_t RecordLength(const RecoveryRecord& record);
