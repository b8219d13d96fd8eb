// Random arguments for the stresses' calls: mostly ordinary values, now and then the
// odd ones that find the edges (signed zero, NaN, infinities, the extremes). Shared by
// the Linux stress and the Windows one, so both try the same values.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>

class RandomArguments {
 public:
  explicit RandomArguments(uint64_t seed) : rng_(seed) {}

  uint32_t u(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool chance(uint32_t per_thousand) { return u(1000) < per_thousand; }

  float f() {
    static const float kOdd[] = {0.0f,   -0.0f, 1.0f,     -1.0f,     1e-40f, 1e30f,
                                 -1e30f, NAN,   INFINITY, -INFINITY, 3.4e38f};
    if (chance(300)) return kOdd[u(sizeof kOdd / sizeof kOdd[0])];
    return static_cast<float>(static_cast<int32_t>(u(20001)) - 10000) / 100.0f;
  }
  float angle() {
    static const float kAngles[] = {-720, -1, 0, 1, 45, 90, 359.5f, 360, 361, 1e30f, NAN, INFINITY};
    return kAngles[u(sizeof kAngles / sizeof kAngles[0])];
  }
  int32_t i32() {
    static const int32_t kOdd[] = {INT_MIN, -1000, -5, -1, 0, 1, 2, 3, 64, 126, 127, 128, INT_MAX};
    if (chance(600)) return kOdd[u(sizeof kOdd / sizeof kOdd[0])];
    return static_cast<int32_t>(rng_());
  }
  uint32_t offset() {
    static const uint32_t kOdd[] = {0, 1, 2, 999, 3000, 39999, 40000, 0x7FFFFFFFu, 0xFFFFFFFFu};
    if (chance(500)) return kOdd[u(sizeof kOdd / sizeof kOdd[0])];
    return u(110000);
  }
  uint32_t rate() {
    static const uint32_t kRates[] = {0,     1,     100,   8000,   11025,
                                      22050, 44100, 48000, 200000, 0xFFFFFFFFu};
    // Rarely absurd: a voice's end estimate is never rewound, so one copy at 1 Hz
    // would keep its end-of-sample call away for the rest of the run.
    if (chance(20)) return kRates[u(sizeof kRates / sizeof kRates[0])];
    return 8000 + u(40001);
  }

 protected:
  std::mt19937_64 rng_;
};
