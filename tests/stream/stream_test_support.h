// Helpers shared by the stream tests: what a stretch of the stream buffer holds,
// and a fixture with an activated provider.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace scripted {

// One stretch of expected buffer content: bytes [from, to) of the sample data, or
// `count` bytes of one value.
struct Piece {
  uint32_t from = 0;
  uint32_t to = 0;
  int fill = -1;  // >= 0: a run of this byte value, `count` long
  uint32_t count = 0;
};
inline Piece bytes(uint32_t from, uint32_t to) { return Piece{from, to, -1, 0}; }
inline Piece run(uint8_t value, uint32_t count) { return Piece{0, 0, value, count}; }

inline std::vector<uint8_t> expand(const std::vector<uint8_t>& data,
                                   const std::vector<Piece>& pieces) {
  std::vector<uint8_t> out;
  for (const Piece& p : pieces) {
    if (p.fill >= 0)
      out.insert(out.end(), p.count, static_cast<uint8_t>(p.fill));
    else
      out.insert(out.end(), data.begin() + p.from, data.begin() + p.to);
  }
  return out;
}

// The first index at which two byte strings differ, or -1 when equal.
inline long first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

inline std::vector<uint8_t> half_of(Buffer* b, uint32_t half) {
  auto& m = b->memory();
  return std::vector<uint8_t>(m.begin() + half * kHalfBytes, m.begin() + (half + 1) * kHalfBytes);
}

// Locks of the stream halves in a log, as the half numbers they name.
inline std::vector<int> refilled_halves(const std::vector<Call>& log) {
  std::vector<int> out;
  for (const Call& c : log)
    if (c.method == "Lock" && c.args.size() >= 2 && c.args[1] == kHalfBytes)
      out.push_back(static_cast<int>(c.args[0]) / static_cast<int>(kHalfBytes));
  return out;
}

class StreamTest : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    activate();
  }
  // A bound voice and the scripted buffer binding made for it.
  Sample3D* voice(int bits, uint32_t rate, uint32_t length) {
    Sample3D* v = bound_voice(bits, rate, length);
    EXPECT_NE(v, nullptr);
    buffer = dev().last_buffer();
    return v;
  }
  Buffer* buffer = nullptr;
};

}  // namespace scripted
