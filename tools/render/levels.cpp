// Levels of the render: peak and RMS per channel, and left/right RMS per window.
#include <algorithm>
#include <cmath>

#include "tools/render/scene.h"

namespace render {

void levels_begin(Levels& l, uint32_t channels, uint32_t rate) {
  l.channels = channels;
  l.peak.assign(channels, 0);
  l.sum_squares.assign(channels, 0);
  l.frames = 0;
  l.window_left.clear();
  l.window_right.clear();
  l.window_frames = std::max<uint64_t>(1, static_cast<uint64_t>(rate * l.window_s));
  l.window_filled = 0;
  l.window_sum_left = l.window_sum_right = 0;
}

void levels_add(Levels& l, const float* f, uint32_t count) {
  const uint32_t right = l.channels > 1 ? 1 : 0;
  for (uint32_t i = 0; i < count; ++i, f += l.channels) {
    for (uint32_t c = 0; c < l.channels; ++c) {
      l.peak[c] = std::max(l.peak[c], double(std::fabs(f[c])));
      l.sum_squares[c] += double(f[c]) * f[c];
    }
    l.window_sum_left += double(f[0]) * f[0];
    l.window_sum_right += double(f[right]) * f[right];
    if (++l.window_filled == l.window_frames) {
      l.window_left.push_back(std::sqrt(l.window_sum_left / l.window_filled));
      l.window_right.push_back(std::sqrt(l.window_sum_right / l.window_filled));
      l.window_filled = 0;
      l.window_sum_left = l.window_sum_right = 0;
    }
  }
  l.frames += count;
}

void levels_end(Levels& l) {
  if (l.window_filled > 0) {
    l.window_left.push_back(std::sqrt(l.window_sum_left / l.window_filled));
    l.window_right.push_back(std::sqrt(l.window_sum_right / l.window_filled));
    l.window_filled = 0;
  }
}

}  // namespace render
