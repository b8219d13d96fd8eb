// The scene: voices on paths around a listener, each with the controls the provider
// offers over time. Every source (a scene file, sound files with their paths, the
// demo, a recorded session) describes what it plays in these records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  Track playback_rate;                       // Hz; 0 (no key frames): the data's own rate
  Track volume{127, {}};                     // 0..127
  Track obstruction, occlusion;              // 0..1
  double min_distance = 1, max_distance = 200;
  bool cone = false;                               // a directed voice: cone facing `cone_dir`
  Track cone_inner{360, {}}, cone_outer{360, {}};  // degrees, whole cones
  Track cone_outside_volume{127, {}};              // 0..127
  Vec cone_dir{0, 0, 1};
  double cone_spin_s = 0;  // > 0: the cone turns once about the vertical in this time
  bool end_callback = false;
  double stop_s = -1;   // >= 0: stopped then (seconds since the start)
  bool silent = false;  // left out by solo or mute: it plays silence of its data's length
  size_t bytes() const { return data ? data->size() : 0; }
};
inline std::shared_ptr<const std::vector<uint8_t>> samples(std::vector<uint8_t> pcm) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(pcm));
}

// Which way the listener faces over time, times in seconds of the render.
struct Facing {
  enum Kind {
    fixed,          // Listener::front and up for the whole render
    keys,           // key frames of front and up (either may be Listener's one direction)
    look_at_voice,  // towards a voice of the scene wherever it is, up as Listener::up
    look_at_point,  // towards `point` wherever the listener is
    turn,           // from Listener::front, a whole turn to the right about up each period
  } kind = fixed;
  // keys: (time, direction), times rising; when both are given their times are one.
  std::vector<std::pair<double, Vec>> fronts, ups;
  size_t voice = SIZE_MAX;  // look_at_voice: the scene's voice
  Vec point;                // look_at_point
  double period_s = 8;      // turn
  bool moves() const { return kind != fixed; }
};

struct Listener {
  Path path;                        // fixed at the origin unless moved
  Vec front{0, 0, 1}, up{0, 1, 0};  // the one direction each has when `facing` gives none
  Facing facing;
};

enum class Speakers { headphones, stereo, quad, surround, surround71 };
const char* speakers_name(Speakers s);  // "stereo", "surround (5.1)"...
// The layout a name names: stereo, headphones, quad, surround, 5.1 or 7.1; empty with
// `why` said otherwise (a layout the renderer does not mix yet, or none).
std::optional<Speakers> speakers_named(const std::string& name, std::string* why);
inline constexpr const char* kSpeakerNames = "stereo, headphones, quad, surround, 5.1 or 7.1";
uint32_t speaker_channels(Speakers s);  // the channels a render of them has
// The provider's speaker types for the layouts, and back.
int32_t provider_speaker_type(Speakers s);
Speakers speakers_of_provider_type(int32_t type);

struct Scene {
  std::vector<Voice> voices;
  Listener listener;
  double duration_s = 12;
  // Set by a scene file; the command line overrides them.
  std::optional<uint32_t> rate;
  std::optional<Speakers> speakers;
  std::optional<std::string> hrtf;  // the HRTF data set headphones run, by name
  int hrtf_line = 0;                // the scene file's line of it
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

}  // namespace render
