/*
 * Holds the constant table that gives each entry its name, argument letters, result letter and
 * output count, and computes the two checksums of the trace format. The recorder and the reader
 * share the checksums, and the reader checks and decodes calls by the table. The table is checked
 * against the word limits at compile time, and the CRC table is built then too, so nothing here
 * needs setting up at run time.
 */
#include "trace/format.h"

#include <array>

namespace trace {
namespace {
// Index = entry number. Arguments in the order the entry takes them.
constexpr EntryInfo kEntries[kEntryCount + 1] = {
    {nullptr, "", '-', 0},
    {"PROVIDER_query_attribute", "i", 'u', 0},
    {"KEV_startup", "", 'i', 0},
    {"KEV_error", "", 'p', 0},
    {"KEV_shutdown", "", 'i', 0},
    {"KEV_set_provider_preference", "ui", 'i', 0},
    {"KEV_activate", "i", 'i', 0},
    {"KEV_allocate_3D_sample_handle", "", 'v', 0},
    {"KEV_release_3D_sample_handle", "v", '-', 0},
    {"KEV_start_3D_sample", "v", '-', 0},
    {"KEV_stop_3D_sample", "v", '-', 0},
    {"KEV_resume_3D_sample", "v", '-', 0},
    {"KEV_end_3D_sample", "v", '-', 0},
    {"KEV_set_3D_sample_data", "vS", 'i', 0},
    {"KEV_set_3D_sample_volume", "vi", '-', 0},
    {"KEV_set_3D_sample_playback_rate", "vu", '-', 0},
    {"KEV_set_3D_sample_offset", "vu", '-', 0},
    {"KEV_set_3D_sample_loop_count", "vi", '-', 0},
    {"KEV_set_3D_sample_loop_block", "vii", '-', 0},
    {"KEV_3D_sample_status", "v", 'u', 0},
    {"KEV_3D_sample_volume", "v", 'i', 0},
    {"KEV_3D_sample_playback_rate", "v", 'u', 0},
    {"KEV_3D_sample_offset", "v", 'u', 0},
    {"KEV_3D_sample_length", "v", 'u', 0},
    {"KEV_3D_sample_loop_count", "v", 'i', 0},
    {"KEV_set_3D_sample_distances", "vff", '-', 0},
    {"KEV_3D_sample_distances", "vpp", '-', 2},
    {"KEV_active_3D_sample_count", "", 'i', 0},
    {"KEV_3D_open_listener", "", 'o', 0},
    {"KEV_3D_close_listener", "o", '-', 0},
    {"KEV_3D_open_object", "", 'o', 0},
    {"KEV_3D_close_object", "o", '-', 0},
    {"KEV_set_3D_position", "offf", '-', 0},
    {"KEV_set_3D_velocity", "offff", '-', 0},
    {"KEV_set_3D_velocity_vector", "offf", '-', 0},
    {"KEV_set_3D_orientation", "offffff", '-', 0},
    {"KEV_3D_position", "oppp", '-', 3},
    {"KEV_3D_velocity", "oppp", '-', 3},
    {"KEV_3D_orientation", "opppppp", '-', 6},
    {"KEV_3D_update_position", "of", '-', 0},
    {"KEV_3D_auto_update_position", "oi", '-', 0},
    {"KEV_set_3D_EOS", "lhvc", 'c', 0},
    {"KEV_3D_sample_query_attribute", "vi", 'i', 0},
    {"KEV_3D_set_sample_preference", "vui", 'i', 0},
    {"KEV_set_3D_speaker_type", "i", '-', 0},
    {"KEV_3D_speaker_type", "", 'i', 0},
    {"KEV_set_3D_sample_obstruction", "vf", '-', 0},
    {"KEV_3D_sample_obstruction", "v", 'f', 0},
    {"KEV_set_3D_sample_occlusion", "vf", '-', 0},
    {"KEV_3D_sample_occlusion", "v", 'f', 0},
    {"KEV_set_3D_sample_cone", "vffi", '-', 0},
    {"KEV_3D_sample_cone", "vppp", '-', 3},
};

// One letter is one word except S, which takes eight: "vS" counts 1 + 8 = 9.
constexpr int words(const char* args) {
  int n = 0;
  for (; *args != '\0'; ++args) n += *args == 'S' ? 8 : 1;
  return n;
}
// Records are decoded into arrays of kMaxArgs and kMaxOutputs words, so a table row beyond either
// limit must stop the build.
constexpr bool fits() {
  for (const EntryInfo& e : kEntries)
    if (words(e.args) > kMaxArgs || e.outputs > kMaxOutputs) return false;
  return true;
}
static_assert(fits());

constexpr std::array<uint32_t, 256> crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Bits are taken lowest first, so the polynomial is in its reflected form and the shift goes
    // right.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrc = crc_table();
}  // namespace

int arg_words(const EntryInfo& e) { return words(e.args); }

const EntryInfo* entry_info(uint8_t entry) {
  // Row 0 is a placeholder that keeps index and entry number equal; 0 and numbers above
  // kEntryCount give null.
  return entry >= 1 && entry <= kEntryCount ? &kEntries[entry] : nullptr;
}

uint32_t crc32(const void* data, size_t bytes, uint32_t so_far) {
  const auto* p = static_cast<const uint8_t*>(data);
  // This undoes the final inversion of the previous call, so crc32(b, m, crc32(a, n)) equals the
  // CRC of a followed by b. The recorder relies on it to frame a payload and its tail without
  // joining them. With zero bytes so_far comes back unchanged and the data pointer is not read.
  uint32_t c = so_far ^ 0xFFFFFFFFu;
  for (size_t i = 0; i < bytes; ++i) c = kCrc[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint64_t content_hash(const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = 0xcbf29ce484222325ull;
  // The XOR comes before the multiplication, as FNV-1a requires; the product wraps modulo 2^64.
  // Stored traces hold these values, so a change here would break matching by hash.
  for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

}  // namespace trace
