// The level of the rendered audio: per channel overall and per window for the plot,
// and on request its loudness.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace render {

// Level of the render: per channel overall and per window for the plot.
struct Levels {
  uint32_t channels = 2;
  std::vector<double> peak, sum_squares;
  std::vector<uint64_t> clipped;  // samples at or beyond full scale, per channel
  uint64_t frames = 0;
  double window_s = 0.05;
  std::vector<std::vector<float>> windows;       // RMS per window, per channel
  std::vector<std::vector<float>> window_peaks;  // peak per window, per channel
  uint64_t window_frames = 0, window_filled = 0;
  std::vector<double> window_sums;
  std::vector<float> window_peak_now;
  // The open window's running figures and the samples short of a whole run, as
  // levels.cpp keeps them.
  std::vector<float> lane_peak, lane_sum, carry;
  uint32_t carried = 0;
  uint32_t rate = 0;
  // From --loudness: integrated loudness (LUFS) and true peak per channel (dBTP).
  bool has_loudness = false;
  double lufs = 0;
  std::vector<double> true_peak_db;
};

// --- levels.cpp ---
void levels_begin(Levels& l, uint32_t channels, uint32_t rate);
void levels_add(Levels& l, const float* frames, uint32_t count);
void levels_end(Levels& l);
uint64_t clipped_total(const Levels& l);

// --- loudness.cpp ---
struct Loudness;
// Null, with `error` set, when libebur128 cannot be loaded or takes no such audio.
Loudness* loudness_begin(uint32_t channels, uint32_t rate, std::string* error);
void loudness_add(Loudness* m, const float* frames, uint32_t count);
void loudness_end(Loudness* m, Levels& l);  // frees `m`

}  // namespace render
