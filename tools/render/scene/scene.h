// Records of the render tool: a scene of voices on paths around a listener, what a
// render measured, and the operations on them, one file each.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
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
  std::string file;  // where the data came from ("" for built-in sounds)
  int line = 0;      // the scene file's line of this voice, 0 if none
  // PCM as the provider takes it; the voices of one file share it.
  std::shared_ptr<const std::vector<uint8_t>> data;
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
  size_t bytes() const { return data ? data->size() : 0; }
};
inline std::shared_ptr<const std::vector<uint8_t>> samples(std::vector<uint8_t> pcm) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(pcm));
}

struct Listener {
  Path path;  // fixed at the origin unless moved
  Vec front{0, 0, 1}, up{0, 1, 0};
};

enum class Speakers { headphones, stereo, quad, surround };
enum class SampleFormat { pcm16, pcm24, float32 };
enum class OutputType { wav, rf64, w64, flac, aiff, caf };

struct Scene {
  std::vector<Voice> voices;
  Listener listener;
  double duration_s = 12;
  // Set by a scene file; the command line overrides them.
  std::optional<uint32_t> rate;
  std::optional<Speakers> speakers;
};

struct Options {
  std::string output = "demo.wav";  // "-": standard output
  OutputType type = OutputType::wav;
  uint64_t frames = 0;      // the render's length, for a header written ahead (a pipe)
  bool no_clobber = false;  // an output that exists is refused, not replaced
  std::string png;          // beside the WAV unless given; empty: none
  std::string provider;     // the provider library to load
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
  std::vector<std::pair<double, std::string>> callbacks;  // time (s) and voice name
  bool hrtf = false;
  // What rendered it, as the render's own host and provider tell it: the renderer's
  // version, the HRTF data set (empty without HRTF) and the provider's Version.
  std::string renderer, hrtf_set;
  uintptr_t provider_version = 0;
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

// --- scene_clock.cpp ---
// Scene time is frames rendered over the rate, never a sum of rounded block lengths:
// what is due at t seconds lands on frame round(t x rate), and a render of D seconds
// is round(D x rate) frames long.
uint64_t frame_at(double t_s, uint32_t rate);
double time_at(uint64_t frame, uint32_t rate);
inline constexpr uint64_t kNoFrame = UINT64_MAX;

// What the render loop does at a frame, in the order it does it when several fall on
// one frame: stops free provider voices before starts take them.
struct Event {
  uint64_t frame = 0;
  enum Kind : uint8_t { stop, poll, start, listener, automate } kind = stop;
  uint32_t voice = 0;  // the scene voice (stop, start, automate)
};
// The pending events, earliest first (ties in the order of Kind, then voice).
class EventQueue {
 public:
  void push(const Event& e);
  const Event& top() const { return heap_.front(); }
  void pop();
  bool empty() const { return heap_.empty(); }
  uint64_t next_frame() const { return heap_.empty() ? kNoFrame : heap_.front().frame; }

 private:
  std::vector<Event> heap_;
};

// --- automation.cpp ---
// When what a voice (or the listener) automates changes: spans of frames in which a
// quantity moves, from a key frame (or the voice's start) to the next. Outside its
// spans a quantity holds its value and nothing about it is sent.
enum Automated : uint8_t { kVolume = 1, kObstruction = 2, kOcclusion = 4, kPlace = 8, kCone = 16 };
struct Span {
  uint64_t from = 0, to = 0;  // frames: round(start), the first at or after the end
  uint8_t what = 0;           // Automated bits
};
struct Automation {
  std::vector<Span> spans;
  uint64_t step = 1;  // frames between updates while something moves
};
inline constexpr double kAutomationStepS = 0.005;  // updates at least this often
Automation automation_of(const Voice& v, uint32_t rate);
Automation automation_of(const Listener& l, uint32_t rate);
// The frame after `frame` at which to send again: every `step` frames within a span
// and at its end, else the start of the next span; kNoFrame when nothing moves later.
uint64_t next_update(const Automation& a, uint64_t frame);
// The quantities to send at `frame`: those whose span holds it, its end included.
uint8_t due_at(const Automation& a, uint64_t frame);

// --- sound_input.cpp ---
// Reads a mono sound file (any type libsndfile reads) as a voice: 8- or 16-bit PCM
// as it is, other encodings converted to 16-bit and rates the stream cannot keep up
// with resampled (with a note in `notes`), multichannel refused.
std::optional<Voice> load_voice(const std::string& path, std::string* error,
                                std::vector<std::string>* notes);
// The same for a file's bytes held in memory; `name` stands for the file in messages.
std::optional<Voice> load_voice_bytes(const void* bytes, size_t size, const std::string& name,
                                      std::string* error, std::vector<std::string>* notes);
inline constexpr uint32_t kMaxInputRate = 96000;

// --- sample_cache.cpp ---
// load_voice through a cache: voices naming one file (the same file, unchanged) share
// its samples, read once.
std::optional<Voice> load_voice_shared(const std::string& path, std::string* error,
                                       std::vector<std::string>* notes);

// --- scene_file.cpp ---
// Reads a TOML scene; files named in it are read relative to its folder.
std::optional<Scene> load_scene(const std::string& path, std::string* error,
                                std::vector<std::string>* notes);
// A scene given as text (standard input): `name` in its errors, files relative to the
// current folder.
std::optional<Scene> load_scene_text(const std::string& text, const std::string& name,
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

// --- output_type.cpp ---
// The type --type names, else the output's extension (wav without one, and for "-");
// empty optional with `error` listing the known types.
std::optional<OutputType> output_type(const std::string& path, const std::string& type,
                                      std::string* error);
const char* output_type_name(OutputType t);
bool output_holds(OutputType t, SampleFormat f, std::string* error);  // FLAC: no float
int output_format_code(OutputType t, SampleFormat f);                 // libsndfile's

// --- sound_output.cpp ---
// The sound file writer: WAV (RF64 beyond 4 GB), RF64, W64, FLAC, AIFF or CAF, the
// channel mask for 4 and 6 channels, 16-bit, 24-bit or float samples, written in
// blocks of at least kOutputBlockBytes. "-" is standard output; what cannot seek (a
// pipe, /dev/null) gets a WAV whose header, from `Options::frames`, comes first.
inline constexpr size_t kOutputBlockBytes = size_t{64} * 1024;
struct WavOut;
WavOut* wav_open(const Options& o, uint32_t channels, std::string* error);
WavOut* wav_open(const std::string& path, uint32_t rate, uint32_t channels, SampleFormat f,
                 std::string* error);  // a WAV of unknown length
bool wav_write(WavOut* w, const float* frames, uint32_t count, std::string* error);
bool wav_close(WavOut* w, std::string* error);  // frees `w`
bool stdout_takes_wav(std::string* error);      // "-" can be written (not >>)
bool is_stream(const std::string& path);        // "-" or a path that cannot seek
int wav_format_code(SampleFormat f);            // the libsndfile format asked for

// --- pipe_output.cpp ---
std::string wav_stream_header(uint32_t rate, uint32_t channels, SampleFormat f, uint64_t frames);
uint32_t sample_bytes(SampleFormat f);

// --- overwrite_guard.cpp ---
// Refuses outputs that would replace an input or each other ("-": standard output).
bool check_outputs(const std::string& wav, const std::string& png,
                   const std::vector<std::string>& inputs, std::string* error);
// The outputs that exist as files go to `replaced`, or with `no_clobber` are an error.
bool check_clobber(const std::vector<std::string>& outputs, bool no_clobber,
                   std::vector<std::string>* replaced, std::string* error);

// --- plot.cpp ---
// What a plot drew, for the tests: every text with its box, and every panel by name.
struct PlotBox {
  double x = 0, y = 0, w = 0, h = 0;
};
struct PlotSheet {
  std::string path;
  int width = 0, height = 0;
  std::vector<std::pair<std::string, PlotBox>> texts, panels;
};
// The PNG: level over time per channel with the clips and callbacks, a lane per voice,
// the paths from above, near the listener and from the side, the figures and every
// voice, for the first `shown_s` seconds of the scene (what was rendered). Very many
// voices are listed on a second sheet beside it (plot_voices_sheet).
// The drawing lives in a module of its own with the plotting libraries (cairo,
// FreeType, libpng, ISA-L), loaded at the first plot: a render without a plot
// never loads them. A module that cannot be loaded is an error naming it.
bool write_plot(const std::string& png, const Scene& scene, double shown_s, const Levels& levels,
                const std::string& footer, std::string* error,
                std::vector<PlotSheet>* drawn = nullptr);
// What write_plot hands the module; `hrtf_set` is the data set the title names.
struct PlotRequest {
  const std::string& png;
  const Scene& scene;
  double shown_s;
  const Levels& levels;
  const std::string& footer;
  const std::string& hrtf_set;
  std::string* error;
  std::vector<PlotSheet>* drawn;
};
bool draw_plot(const PlotRequest& r);  // the module's work, linked directly by its tests
// The module's one entry: its version (the tool's) and draw_plot.
struct PlotModule {
  const char* version;
  bool (*draw)(const PlotRequest& r);
};
inline constexpr const char* kPlotModuleFile = "kev3d-render-plot.so";
inline constexpr const char* kPlotModuleEntry = "kev3d_render_plot_module";
double plot_time_step(double total_s);  // seconds between the time axis' labels
std::string plot_voices_sheet(const std::string& png);

// --- png_output.cpp ---
// Writes opaque cairo images (CAIRO_FORMAT_RGB24) as an RGB PNG, whole or in strips of
// rows one after the other, so that a tall sheet never has to be held at once.
struct PngOut;
PngOut* png_open(const std::string& path, int width, int height, std::string* error);
bool png_rows(PngOut* p, ::_cairo_surface* surface, int rows, std::string* error);
bool png_close(PngOut* p, std::string* error);  // frees `p`
// A whole image of RGB24 pixels, rows `stride` bytes apart.
bool write_png_rgb24(const uint8_t* pixels, int width, int height, int stride,
                     const std::string& path, std::string* error);

// --- progress.cpp ---
void progress(double done_s, double total_s, bool playing);
void progress_done();

// --- interrupt.cpp ---
// SIGINT and SIGTERM set a flag the render loop reads; 0 until one arrives.
void interrupt_install();
int interrupt_signal();

// --- version.cpp ---
Versions versions(const std::string& provider_path);
Versions versions(const Levels& rendered);  // what render_scene saw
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
// The frames a whole render of `duration_s` writes.
uint64_t render_frames(double duration_s, uint32_t rate);

const char* speakers_name(Speakers s);

}  // namespace render
