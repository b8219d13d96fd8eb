// Session traces made byte by byte, as the recorder writes them: a header, then framed
// records, each with its length and CRC. For traces no session would leave, to see
// what the reader and the replay make of them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "trace/format.h"

class TraceBytes {
 public:
  explicit TraceBytes(uint32_t flags = trace::kVirtualClock, uint32_t rate = 44100,
                      uint32_t channels = 2) {
    uint8_t h[trace::kHeaderBytes] = {};
    for (int i = 0; i < 8; ++i) h[i] = uint8_t(trace::kMagic[i]);
    trace::put16(h + 8, trace::kVersionMajor);
    trace::put16(h + 10, trace::kVersionMinor);
    trace::put32(h + 12, trace::kHeaderBytes);
    trace::put32(h + 16, flags);
    trace::put32(h + 20, 64);
    trace::put32(h + 28, rate);
    trace::put32(h + 32, channels);
    trace::put32(h + 36, trace::crc32(h, 36));
    bytes_.assign(h, h + sizeof h);
  }
  // A call of `e` entered at `time_us`, with its argument words; its outputs are 0.
  TraceBytes& call(trace::Entry e, uint64_t time_us, std::initializer_list<uint32_t> args,
                   uint32_t result = 0) {
    const trace::EntryInfo* info = trace::entry_info(uint8_t(e));
    std::vector<uint8_t> p(24 + 4 * size_t(trace::arg_words(*info) + info->outputs), 0);
    p[0] = uint8_t(trace::RecordType::call);
    p[1] = uint8_t(e);
    p[2] = uint8_t(trace::arg_words(*info));
    p[3] = uint8_t(info->outputs);
    trace::put32(&p[4], 1);
    trace::put64(&p[8], time_us);
    p[16] = info->result != '-' ? 1 : 0;
    trace::put32(&p[20], result);
    size_t at = 24;
    for (const uint32_t a : args) {
      trace::put32(&p[at], a);
      at += 4;
    }
    return frame(p);
  }
  TraceBytes& sample(uint64_t hash, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> p(16 + data.size(), 0);
    p[0] = uint8_t(trace::RecordType::sample);
    trace::put32(&p[4], uint32_t(data.size()));
    trace::put64(&p[8], hash);
    std::copy(data.begin(), data.end(), p.begin() + 16);
    return frame(p);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  TraceBytes& frame(const std::vector<uint8_t>& payload) {
    uint8_t f[trace::kFrameBytes];
    trace::put32(f, uint32_t(payload.size()));
    trace::put32(f + 4, trace::crc32(payload.data(), payload.size()));
    bytes_.insert(bytes_.end(), f, f + sizeof f);
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// The three a hostile trace is made of: a voice allocated and bound, 64 times over, to
// `length` bytes of data the trace does not hold (a gigabyte: more than any trace can);
// two calls 10^15 microseconds apart; and a call at 2^63 microseconds.
inline std::vector<uint8_t> gigabytes_missing(uint32_t length = 1u << 30) {
  TraceBytes t;
  t.call(trace::Entry::startup, 0, {}).call(trace::Entry::activate, 0, {1});
  t.call(trace::Entry::allocate, 0, {}, 1);
  for (uint32_t i = 0; i < 64; ++i)
    t.call(trace::Entry::set_data, 1000 * i, {1, 1, 1, length, 22050, 16, 1, i + 1, 0}, 1);
  t.call(trace::Entry::start, 64000, {1});
  return t.bytes();
}
inline std::vector<uint8_t> ages_apart() {
  TraceBytes t;
  t.call(trace::Entry::startup, 0, {}).call(trace::Entry::shutdown, 1000000000000000ull, {});
  return t.bytes();
}
inline std::vector<uint8_t> at_the_end_of_time() {
  TraceBytes t;
  t.call(trace::Entry::startup, 0, {}).call(trace::Entry::shutdown, 1ull << 63, {});
  return t.bytes();
}
