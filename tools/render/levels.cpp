// Levels of the render: peak, RMS and clipped samples per channel, and RMS per window
// per channel for the plot. It runs on every sample, so it stays a single pass.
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
  l.window_frames = std::max<uint64_t>(1, static_cast<uint64_t>(rate * l.window_s));
  l.window_filled = 0;
}

namespace {
void close_window(Levels& l) {
  for (uint32_t c = 0; c < l.channels; ++c) {
    l.windows[c].push_back(static_cast<float>(std::sqrt(l.window_sums[c] / l.window_filled)));
    l.sum_squares[c] += l.window_sums[c];
    l.window_sums[c] = 0;
  }
  l.window_filled = 0;
}
}  // namespace

void levels_add(Levels& l, const float* f, uint32_t count) {
  const uint32_t n = l.channels;
  while (count > 0) {
    const auto take =
        static_cast<uint32_t>(std::min<uint64_t>(count, l.window_frames - l.window_filled));
    for (uint32_t c = 0; c < n; ++c) {
      float peak = static_cast<float>(l.peak[c]), sum = 0;
      uint64_t clipped = 0;
      for (uint32_t i = 0; i < take; ++i) {
        const float a = std::fabs(f[size_t(i) * n + c]);
        peak = std::max(peak, a);
        sum += a * a;
        clipped += a >= 1.0f;
      }
      l.peak[c] = peak;
      l.window_sums[c] += sum;
      l.clipped[c] += clipped;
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
