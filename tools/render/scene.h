// Records of the render tool: a scene of voices on paths around a listener, what a
// render measured, and the operations on them, one file each.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _cairo_surface;  // cairo_surface_t

namespace render {

struct Vec {
  double x = 0, y = 0, z = 0;
};

// Where an object is over time. Coordinates are the provider's: +x right, +y up, +z
// in front of a listener at the origin facing +z. Times are seconds since `start_s`.
struct Path {
  enum Kind { fixed, orbit, line, points } kind = fixed;
  Vec at;                                    // fixed: the place; orbit: the centre; line: the start
  Vec to;                                    // line: the end
  double radius = 4;                         // orbit
  double period_s = 8;                       // orbit: one turn; line: the travel time
  double start_s = 0;                        // when the voice starts playing
  std::vector<std::pair<double, Vec>> keys;  // points: (time, place), times rising
};

// A number over time: one value, or key frames linearly interpolated (held before
// the first and after the last). Times are seconds since the voice's start.
struct Track {
  double value = 0;
  std::vector<std::pair<double, double>> keys;
  bool varies() const { return keys.size() > 1; }
};

struct Voice {
  std::string name;
  std::string file;           // where the data came from ("" for built-in sounds)
  int line = 0;               // the scene file's line of this voice, 0 if none
  std::vector<uint8_t> data;  // PCM as the provider takes it
  uint32_t rate = 22050;
  int bits = 16;
  int channels = 1;
  Path path;
  int32_t loops = 1;                         // the provider's loop count: 1 once, 0 for ever
  double loop_start_s = 0, loop_end_s = -1;  // loop block; end < 0: the end of the data
  double offset_s = 0;                       // where playback starts in the data
  uint32_t playback_rate = 0;                // 0: the data's own rate
  Track volume{127, {}};                     // 0..127
  Track obstruction, occlusion;              // 0..1
  double min_distance = 1, max_distance = 200;
  bool cone = false;  // a directed voice: cone facing `cone_dir`
  double cone_inner = 360, cone_outer = 360;
  int32_t cone_outside_volume = 127;
  Vec cone_dir{0, 0, 1};
  double cone_spin_s = 0;  // > 0: the cone turns once about the vertical in this time
  bool end_callback = false;
  double stop_s = -1;  // >= 0: stopped then (seconds since the start)
};

struct Listener {
  Path path;  // fixed at the origin unless moved
  Vec front{0, 0, 1}, up{0, 1, 0};
};

enum class Speakers { headphones, stereo, quad, surround };
enum class SampleFormat { pcm16, pcm24, float32 };

struct Scene {
  std::vector<Voice> voices;
  Listener listener;
  double duration_s = 12;
  // Set by a scene file; the command line overrides them.
  std::optional<uint32_t> rate;
  std::optional<Speakers> speakers;
};

struct Options {
  std::string output = "demo.wav";
  std::string png;       // beside the WAV unless given
  std::string provider;  // the provider library to load
  Speakers speakers = Speakers::stereo;
  SampleFormat format = SampleFormat::pcm16;
  bool realtime = false;
  uint32_t rate = 44100;
  bool quiet = false;
  bool loudness = false;
};

// Level of the render: per channel overall and per window for the plot.
struct Levels {
  uint32_t channels = 2;
  std::vector<double> peak, sum_squares;
  std::vector<uint64_t> clipped;  // samples at or beyond full scale, per channel
  uint64_t frames = 0;
  double window_s = 0.05;
  std::vector<std::vector<float>> windows;  // RMS per window, per channel
  uint64_t window_frames = 0, window_filled = 0;
  std::vector<double> window_sums;
  std::vector<std::pair<double, std::string>> callbacks;  // time (s) and voice name
  bool hrtf = false;
  // From --loudness: integrated loudness (LUFS) and true peak per channel (dBTP).
  bool has_loudness = false;
  double lufs = 0;
  std::vector<double> true_peak_db;
};

// What --version and the summary say about the parts of a render.
struct Versions {
  std::string tool, provider, openal;
  std::vector<std::string> openal_config;  // configuration files that change the render
};

// --- paths.cpp ---
// Parses "fixed:X,Y,Z", "orbit:RADIUS[:PERIOD_S]" or "line:X,Y,Z:X,Y,Z[:SECONDS]",
// optionally followed by "@START_S". Empty optional with `error` set when malformed.
std::optional<Path> parse_path(const std::string& text, std::string* error);
Vec position_at(const Path& p, double t_s);
Vec velocity_at(const Path& p, double t_s);  // units per second
double track_at(const Track& t, double since_start_s);
inline constexpr double kMaxCoordinate = 1e6;
inline constexpr double kMaxDurationS = 4 * 3600;  // a render's longest

// --- wav_input.cpp ---
// Reads a mono WAV file as a voice: 8- or 16-bit PCM as it is, other encodings
// converted to 16-bit and rates the stream cannot keep up with resampled (with a
// note in `notes`), multichannel refused.
std::optional<Voice> load_voice(const std::string& path, std::string* error,
                                std::vector<std::string>* notes);
// The same for a file's bytes held in memory; `name` stands for the file in messages.
std::optional<Voice> load_voice_bytes(const void* bytes, size_t size, const std::string& name,
                                      std::string* error, std::vector<std::string>* notes);
inline constexpr uint32_t kMaxInputRate = 96000;

// --- scene_file.cpp ---
// Reads a TOML scene; files named in it are read relative to its folder.
std::optional<Scene> load_scene(const std::string& path, std::string* error,
                                std::vector<std::string>* notes);
// The same for a scene's text held in memory, as if read from `path`.
std::optional<Scene> load_scene_text(const std::string& text, const std::string& path,
                                     std::string* error, std::vector<std::string>* notes);

// --- schedule.cpp ---
// When each voice holds a provider voice: [start, end) in scene seconds (end may be
// the scene's end). The error names the time at which a 17th voice would start.
double voice_end_s(const Voice& v, double duration_s);
bool check_concurrency(const Scene& scene, std::string* error);
inline constexpr int kMaxConcurrentVoices = 16;

// --- demo.cpp ---
Scene demo_scene();

// --- levels.cpp ---
void levels_begin(Levels& l, uint32_t channels, uint32_t rate);
void levels_add(Levels& l, const float* frames, uint32_t count);
void levels_end(Levels& l);
uint64_t clipped_total(const Levels& l);

// --- loudness.cpp ---
struct Loudness;
Loudness* loudness_begin(uint32_t channels, uint32_t rate);
void loudness_add(Loudness* m, const float* frames, uint32_t count);
void loudness_end(Loudness* m, Levels& l);  // frees `m`

// --- wav_output.cpp ---
// The WAV writer: RF64 that stays plain WAV below 4 GB, the channel mask for 4 and 6
// channels, 16-bit, 24-bit or float samples. "-" is standard output when it is a file.
struct WavOut;
WavOut* wav_open(const std::string& path, uint32_t rate, uint32_t channels, SampleFormat f,
                 std::string* error);
bool wav_write(WavOut* w, const float* frames, uint32_t count, std::string* error);
bool wav_close(WavOut* w, std::string* error);  // frees `w`
bool stdout_takes_wav(std::string* error);      // "-" can be written
int wav_format_code(SampleFormat f);            // the libsndfile format asked for

// --- overwrite_guard.cpp ---
// Refuses outputs that would replace an input or each other.
bool check_outputs(const std::string& wav, const std::string& png,
                   const std::vector<std::string>& inputs, std::string* error);

// --- plot.cpp ---
// The PNG: level over time per channel, the callbacks, the voices' paths from above.
bool write_plot(const std::string& png, const Scene& scene, const Levels& levels,
                const std::string& footer, std::string* error);
double plot_time_step(double total_s);  // seconds between the time axis' labels

// --- png_output.cpp ---
// Writes an opaque cairo image (CAIRO_FORMAT_RGB24) as an RGB PNG.
bool write_png_rgb24(::_cairo_surface* surface, const std::string& path, std::string* error);

// --- progress.cpp ---
void progress(double done_s, double total_s, bool playing);
void progress_done();

// --- interrupt.cpp ---
// SIGINT and SIGTERM set a flag the render loop reads; 0 until one arrives.
void interrupt_install();
int interrupt_signal();

// --- version.cpp ---
Versions versions(const std::string& provider_path);
std::string versions_line(const Versions& v);

// --- provider_path.cpp (part of the tool itself: the install rules set where) ---
std::string find_provider();

// --- renderer_notes.cpp ---
// Holds back what the renderer prints on stderr while a call runs; `keep` decides
// which lines are passed on afterwards.
class HeldNotes {
 public:
  HeldNotes();
  ~HeldNotes();
  std::vector<std::string> release();  // the lines printed meanwhile
  HeldNotes(const HeldNotes&) = delete;
  HeldNotes& operator=(const HeldNotes&) = delete;

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// --- session.cpp ---
enum class RenderEnd { done, failed, interrupted };
// Renders the scene through the host and the provider; `failed` with `error` set
// when anything refuses, `interrupted` when a signal ended it early.
RenderEnd render_scene(const Scene& scene, const Options& options, Levels* levels,
                       double* rendered_s, std::string* error);

const char* speakers_name(Speakers s);

}  // namespace render
