// Levels of the render: peak, RMS and clipped samples per channel, and RMS and peak per
// window per channel for the plot. It runs on every sample, so it stays a single pass.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "tools/render/scene.h"

namespace render {

void levels_begin(Levels& l, uint32_t channels, uint32_t rate) {
  l.channels = channels;
  l.peak.assign(channels, 0);
  l.sum_squares.assign(channels, 0);
  l.clipped.assign(channels, 0);
  l.frames = 0;
  l.windows.assign(channels, {});
  l.window_sums.assign(channels, 0);
  l.window_peaks.assign(channels, {});
  l.window_peak_now.assign(channels, 0);
  l.rate = rate;
  l.window_frames = std::max<uint64_t>(1, static_cast<uint64_t>(rate * l.window_s));
  l.window_filled = 0;
}

namespace {
void close_window(Levels& l) {
  for (uint32_t c = 0; c < l.channels; ++c) {
    l.windows[c].push_back(static_cast<float>(std::sqrt(l.window_sums[c] / l.window_filled)));
    l.sum_squares[c] += l.window_sums[c];
    l.window_sums[c] = 0;
    l.window_peaks[c].push_back(l.window_peak_now[c]);
    l.window_peak_now[c] = 0;
  }
  l.window_filled = 0;
}
}  // namespace

namespace {
// The samples of a block are walked in memory order in runs of kLanes, lane k
// belonging to channel k % channels: a loop the compiler turns into vector code.
// kLanes is a multiple of every usual channel count (1, 2, 3, 4, 6, 8).
constexpr uint32_t kLanes = 24;

struct Lanes {
  float peak[kLanes] = {};
  float sum[kLanes] = {};
  uint32_t clipped[kLanes] = {};
};

void add_runs(Lanes& acc, const float* f, size_t runs) {
  for (size_t r = 0; r < runs; ++r, f += kLanes) {
    for (uint32_t k = 0; k < kLanes; ++k) {
      const float a = std::fabs(f[k]);
      acc.peak[k] = std::max(acc.peak[k], a);
      acc.sum[k] += a * a;
      acc.clipped[k] += a >= 1.0f ? 1u : 0u;
    }
  }
}

// One channel's samples of `take` frames, one by one.
void add_channel(const float* f, uint32_t n, uint32_t c, uint32_t take, float& peak, float& sum,
                 uint64_t& clipped) {
  for (uint32_t i = 0; i < take; ++i) {
    const float a = std::fabs(f[size_t(i) * n + c]);
    peak = std::max(peak, a);
    sum += a * a;
    clipped += a >= 1.0f;
  }
}
}  // namespace

void levels_add(Levels& l, const float* f, uint32_t count) {
  const uint32_t n = l.channels;
  while (count > 0) {
    const auto take =
        static_cast<uint32_t>(std::min<uint64_t>(count, l.window_frames - l.window_filled));
    if (n > 0 && kLanes % n == 0) {
      const size_t samples = size_t(take) * n;
      const size_t runs = samples / kLanes;
      Lanes acc;
      add_runs(acc, f, runs);
      // The frames after the last whole run, channel by channel.
      const auto rest = static_cast<uint32_t>((samples - runs * kLanes) / n);
      const float* tail = f + runs * kLanes;
      for (uint32_t c = 0; c < n; ++c) {
        float peak = l.window_peak_now[c], sum = 0;
        uint64_t clipped = 0;
        for (uint32_t k = c; k < kLanes; k += n) {
          peak = std::max(peak, acc.peak[k]);
          sum += acc.sum[k];
          clipped += acc.clipped[k];
        }
        add_channel(tail, n, c, rest, peak, sum, clipped);
        l.window_peak_now[c] = peak;
        l.peak[c] = std::max<double>(l.peak[c], peak);
        l.window_sums[c] += sum;
        l.clipped[c] += clipped;
      }
    } else {
      for (uint32_t c = 0; c < n; ++c) {
        float peak = l.window_peak_now[c], sum = 0;
        uint64_t clipped = 0;
        add_channel(f, n, c, take, peak, sum, clipped);
        l.window_peak_now[c] = peak;
        l.peak[c] = std::max<double>(l.peak[c], peak);
        l.window_sums[c] += sum;
        l.clipped[c] += clipped;
      }
    }
    f += size_t(take) * n;
    count -= take;
    l.frames += take;
    l.window_filled += take;
    if (l.window_filled == l.window_frames) close_window(l);
  }
}

void levels_end(Levels& l) {
  if (l.window_filled > 0) close_window(l);
}

uint64_t clipped_total(const Levels& l) {
  return std::accumulate(l.clipped.begin(), l.clipped.end(), uint64_t{0});
}

}  // namespace render
