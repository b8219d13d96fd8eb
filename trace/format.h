// The session trace file: a header, then framed records, little-endian throughout.
// docs/trace-format.md describes it byte by byte; this header is its one definition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trace {

inline constexpr char kMagic[8] = {'K', 'E', 'V', '3', 'D', 'T', 'R', 'C'};
inline constexpr uint16_t kVersionMajor = 1;  // a reader refuses a newer major
inline constexpr uint16_t kVersionMinor = 0;  // a newer minor only adds record types
inline constexpr uint32_t kHeaderBytes = 40;
inline constexpr uint32_t kFrameBytes = 8;         // payload length, CRC-32 of the payload
inline constexpr uint32_t kMaxPayload = 1u << 30;  // a longer frame is damage

// Header flags.
inline constexpr uint32_t kVirtualClock = 1;  // times are the host's offline clock

enum class RecordType : uint8_t {
  call = 1,      // an entry of the provider's tables, with its arguments and result
  callback = 2,  // an end-of-sample call the provider made
  sample = 3,    // sample data, stored once per content
  lost = 4,      // records dropped so far because the writer fell behind
  unload = 5,    // the library is being unloaded
};

// Handles as numbers: the same trace from 32-bit and 64-bit builds.
inline constexpr uint32_t kNoHandle = 0;            // null
inline constexpr uint32_t kListenerHandle = 0x100;  // the listener (any listener word)
inline constexpr uint32_t kForeignHandle = 0xFFFFFFFFu;
// 1..16: the pool's voice 0..15.

// The entries, numbered as they are stored. Never renumber: append.
enum class Entry : uint8_t {
  query_attribute = 1,
  startup,
  error,
  shutdown,
  set_provider_preference,
  activate,
  allocate,
  release,
  start,
  stop,
  resume,
  end,
  set_data,
  set_volume,
  set_playback_rate,
  set_offset,
  set_loop_count,
  set_loop_block,
  status,
  volume,
  playback_rate,
  offset,
  length,
  loop_count,
  set_distances,
  distances,
  active_count,
  open_listener,
  close_listener,
  open_object,
  close_object,
  set_position,
  set_velocity,
  set_velocity_vector,
  set_orientation,
  position,
  velocity,
  orientation,
  update_position,
  auto_update_position,
  set_eos,
  sample_query_attribute,
  set_sample_preference,
  set_speaker_type,
  speaker_type,
  set_obstruction,
  obstruction,
  set_occlusion,
  occlusion,
  set_cone,
  cone,
};
inline constexpr int kEntryCount = 51;

// What each argument word of a call record holds, one letter per word:
//   v voice handle  o object handle  i int32  u uint32  f float (its bits)
//   p output pointer (1 set, 0 null)  c callback (1 set, 0 null)
//   l, h low and high word of a pointer-sized client value
//   S SampleInfo: set (0/1), format, length, rate, bits, channels, then the content
//     hash low and high word (0 when nothing was bound)
// and the result: '-' none, or one of the letters above.
struct EntryInfo {
  const char* name;
  const char* args;
  char result;
  int outputs;  // words the entry wrote through its output pointers, recorded after it
};
const EntryInfo* entry_info(uint8_t entry);  // null for an unknown number
int arg_words(const EntryInfo& e);           // argument words of its call records
inline constexpr int kMaxArgs = 10;
inline constexpr int kMaxOutputs = 6;

// CRC-32 (the zip/PNG one); pass the CRC so far to continue a run of bytes.
uint32_t crc32(const void* data, size_t bytes, uint32_t so_far = 0);
// 64-bit FNV-1a: the content hash of sample data.
uint64_t content_hash(const void* data, size_t bytes);

inline void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

}  // namespace trace
