// Records of the render tool: a scene of voices on paths, what a render measured,
// and the operations on them, one file each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace render {

struct Vec {
  double x = 0, y = 0, z = 0;
};

// Where a voice is over time. Coordinates are the provider's: +x right, +y up, +z
// in front of the listener (who sits at the origin facing +z).
struct Path {
  enum Kind { fixed, orbit, line } kind = fixed;
  Vec at;                 // fixed: the place; orbit: the centre; line: the start
  Vec to;                 // line: the end
  double radius = 4;      // orbit
  double period_s = 8;    // orbit: one turn; line: the travel time
  double start_s = 0;     // when the voice starts playing
};

struct Voice {
  std::string name;
  std::vector<uint8_t> data;  // PCM as the provider takes it
  uint32_t rate = 22050;
  int bits = 16;
  int channels = 1;
  Path path;
  int32_t loops = 1;      // the provider's loop count: 1 once, 0 for ever
  int32_t volume = 127;
  bool cone = false;      // a directed voice: cone facing `cone_dir`
  Vec cone_dir{0, 0, -1};
  double cone_spin_s = 0;  // > 0: the cone turns once about the vertical in this time
  bool end_callback = false;
  double stop_s = -1;      // >= 0: stopped then (a fly-by at the end of its line)
};

struct Scene {
  std::vector<Voice> voices;
  double duration_s = 12;
};

enum class Speakers { headphones, stereo, quad, surround };

struct Options {
  std::string output = "demo.wav";
  std::string provider;  // empty: the libkev3d.so built beside the tool
  Speakers speakers = Speakers::stereo;
  bool realtime = false;
  uint32_t rate = 44100;
  bool quiet = false;
};

// Level of the render: per channel overall, and left/right per window for the plot.
struct Levels {
  uint32_t channels = 2;
  std::vector<double> peak, sum_squares;
  uint64_t frames = 0;
  double window_s = 0.05;
  std::vector<double> window_left, window_right;  // RMS per window
  uint64_t window_frames = 0, window_filled = 0;  // the window being summed
  double window_sum_left = 0, window_sum_right = 0;
  std::vector<std::pair<double, std::string>> callbacks;  // time (s) and voice name
  bool hrtf = false;
};

// --- paths.cpp ---
// Parses "fixed:X,Y,Z", "orbit:RADIUS[:PERIOD_S]" or "line:X,Y,Z:X,Y,Z[:SECONDS]",
// optionally followed by "@START_S". Empty optional with `error` set when malformed.
std::optional<Path> parse_path(const std::string& text, std::string* error);
Vec position_at(const Path& p, double t_s);
Vec velocity_at(const Path& p, double t_s);  // units per second

// --- wav_input.cpp ---
// Reads a WAV file as a voice: 8- or 16-bit PCM as it is, other encodings converted
// to 16-bit (with a note in `note`), any channel count passed on as it is.
std::optional<Voice> load_voice(const std::string& path, std::string* error, std::string* note);

// --- demo.cpp ---
Scene demo_scene();

// --- levels.cpp ---
void levels_begin(Levels& l, uint32_t channels, uint32_t rate);
void levels_add(Levels& l, const float* frames, uint32_t count);
void levels_end(Levels& l);

// --- plot.cpp ---
// The PNG: left/right level over time and the voices' paths seen from above.
bool write_plot(const std::string& png, const Scene& scene, const Levels& levels,
                std::string* error);

// --- progress.cpp ---
void progress(double done_s, double total_s);  // draws only on a terminal
void progress_done();

// --- session.cpp ---
// Renders the scene through the host and the provider; false with `error` set
// when anything refuses. Offline renders write the WAV.
bool render_scene(const Scene& scene, const Options& options, Levels* levels, std::string* error);

const char* speakers_name(Speakers s);

}  // namespace render
