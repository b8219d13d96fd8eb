// Levels of the render: peak, RMS and clipped samples per channel, and RMS and peak per
// window per channel for the plot. It runs on every sample, so it stays a single pass.
#include "tools/render/outputs/levels.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace render {

namespace {
// A window's samples are walked in memory order in runs of kLanes, lane k taking the
// window's samples k, k + kLanes, k + 2 kLanes... kLanes is a multiple of every usual
// channel count (1, 2, 3, 4, 6, 8) and a window starts on channel 0, so a lane holds
// one channel's samples only. The lanes carry over from block to block until their
// window closes, and the samples short of a whole run wait in `carry` for the next
// block: a block's cost is its runs, with no per-sample work at its edges.
constexpr uint32_t kLanes = 24;

bool in_lanes(uint32_t channels) { return channels > 0 && kLanes % channels == 0; }

// Peaks and sums only, returning the highest lane peak: clipped samples are counted
// in a second pass over a block that reached full scale, which a mix that does not
// clip never needs. Each lane adds in the same order at any vector width, so the
// figures do not depend on the machine; AVX2 halves the instructions where the
// processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
float add_runs(float* lane_peak, float* lane_sum, const float* f, size_t runs) {
  float peak[kLanes], sum[kLanes];
  std::copy(lane_peak, lane_peak + kLanes, peak);
  std::copy(lane_sum, lane_sum + kLanes, sum);
  for (size_t r = 0; r < runs; ++r, f += kLanes) {
    for (uint32_t k = 0; k < kLanes; ++k) {
      const float a = std::fabs(f[k]);
      peak[k] = std::max(peak[k], a);
      sum[k] += a * a;
    }
  }
  std::copy(peak, peak + kLanes, lane_peak);
  std::copy(sum, sum + kLanes, lane_sum);
  float highest = 0;
  for (uint32_t k = 0; k < kLanes; ++k) highest = std::max(highest, peak[k]);
  return highest;
}

// The samples at or past full scale in each lane, run by run: a mix that clips comes
// here for most of its blocks, and the count per sample then cost more than the mix.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void count_runs(uint32_t* lane_count, const float* f, size_t runs) {
  uint32_t count[kLanes] = {};
  for (size_t r = 0; r < runs; ++r, f += kLanes)
    for (uint32_t k = 0; k < kLanes; ++k) count[k] += std::fabs(f[k]) >= 1.0f ? 1u : 0u;
  for (uint32_t k = 0; k < kLanes; ++k) lane_count[k] += count[k];
}

void count_clipped(Levels& l, const float* f, uint32_t frames) {
  const uint32_t n = l.channels;
  const size_t samples = size_t(frames) * n;
  size_t i = 0;
  if (in_lanes(n)) {
    // A block starts on channel 0, so lane k holds channel k % n only.
    uint32_t lanes[kLanes] = {};
    const size_t runs = samples / kLanes;
    count_runs(lanes, f, runs);
    for (uint32_t k = 0; k < kLanes; ++k) l.clipped[k % n] += lanes[k];
    i = runs * kLanes;
  }
  for (; i < samples; ++i) l.clipped[i % n] += std::fabs(f[i]) >= 1.0f ? 1u : 0u;
}

void close_window(Levels& l) {
  if (in_lanes(l.channels)) {
    for (uint32_t k = 0; k < l.carried; ++k) {
      const float a = std::fabs(l.carry[k]);
      l.lane_peak[k] = std::max(l.lane_peak[k], a);
      l.lane_sum[k] += a * a;
    }
    l.carried = 0;
    for (uint32_t k = 0; k < kLanes; ++k) {
      const uint32_t c = k % l.channels;
      l.window_peak_now[c] = std::max(l.window_peak_now[c], l.lane_peak[k]);
      l.window_sums[c] += l.lane_sum[k];
      l.lane_peak[k] = l.lane_sum[k] = 0;
    }
  }
  for (uint32_t c = 0; c < l.channels; ++c) {
    l.peak[c] = std::max<double>(l.peak[c], l.window_peak_now[c]);
    l.windows[c].push_back(static_cast<float>(std::sqrt(l.window_sums[c] / l.window_filled)));
    l.sum_squares[c] += l.window_sums[c];
    l.window_sums[c] = 0;
    l.window_peaks[c].push_back(l.window_peak_now[c]);
    l.window_peak_now[c] = 0;
  }
  l.window_filled = 0;
}

// Adds `samples` samples of the open window to its lanes; returns the highest peak of
// everything added, what waits in the carry included.
float add_to_lanes(Levels& l, const float* f, size_t samples) {
  float* peak = l.lane_peak.data();
  float* sum = l.lane_sum.data();
  if (l.carried > 0) {
    const size_t fill = std::min<size_t>(samples, kLanes - l.carried);
    std::copy(f, f + fill, l.carry.begin() + l.carried);
    l.carried += static_cast<uint32_t>(fill);
    f += fill;
    samples -= fill;
    if (l.carried == kLanes) {
      add_runs(peak, sum, l.carry.data(), 1);
      l.carried = 0;
    }
  }
  const size_t runs = samples / kLanes;
  float highest = add_runs(peak, sum, f, runs);
  const size_t rest = samples - runs * kLanes;
  std::copy(f + runs * kLanes, f + samples, l.carry.begin() + l.carried);
  l.carried += static_cast<uint32_t>(rest);
  for (uint32_t k = 0; k < l.carried; ++k) highest = std::max(highest, std::fabs(l.carry[k]));
  return highest;
}
}  // namespace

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
  l.lane_peak.assign(kLanes, 0);
  l.lane_sum.assign(kLanes, 0);
  l.carry.assign(kLanes, 0);
  l.carried = 0;
  l.rate = rate;
  l.window_frames = std::max<uint64_t>(1, static_cast<uint64_t>(rate * l.window_s));
  l.window_filled = 0;
}

void levels_add(Levels& l, const float* f, uint32_t count) {
  const uint32_t n = l.channels;
  while (count > 0) {
    const auto take =
        static_cast<uint32_t>(std::min<uint64_t>(count, l.window_frames - l.window_filled));
    if (in_lanes(n)) {
      if (add_to_lanes(l, f, size_t(take) * n) >= 1.0f) count_clipped(l, f, take);
    } else {
      for (uint32_t c = 0; c < n; ++c) {
        float peak = l.window_peak_now[c], sum = 0;
        for (uint32_t i = 0; i < take; ++i) {
          const float a = std::fabs(f[size_t(i) * n + c]);
          peak = std::max(peak, a);
          sum += a * a;
        }
        l.window_peak_now[c] = peak;
        l.window_sums[c] += sum;
      }
      count_clipped(l, f, take);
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
