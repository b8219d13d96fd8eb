// The tool's command line as parsed, and the commands it dispatches to, one file each.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/render/engine/session.h"
#include "tools/render/outputs/sound_output.h"
#include "tools/render/scene/scene.h"

namespace render {

struct CommandLine {
  std::vector<std::string> files, paths;
  std::string output, png, duration_text, rate_text, speakers_text, format_text, type_text;
  std::string json;      // the machine-readable summary: a file, or "-" for standard output
  std::string provider;  // the provider library to load (the installed one unless given)
  bool loop = false, no_png = false, no_clobber = false, loudness = false, realtime = false,
       quiet = false;
  int jobs = 0;        // a batch's renders at once; 0: one per core
  std::string replay;  // a recorded session to render instead of a scene
  bool info = false;   // with replay: its summary only
  // Real time: the device (a name or number; "" the default), the latency asked (0:
  // the default), and the head tracker to follow ("udp:PORT"; "" none).
  std::string device, head_tracking;
  uint32_t latency_ms = 0;
  bool head_moves = false;  // the tracker moves the listener too, not only turns it
  bool list_devices = false;
  std::string hrtf;    // the HRTF data set headphones run, by name
  bool list_hrtf = false;
  std::string from_text, to_text;       // the part to render (--from, --to)
  std::vector<std::string> solo, mute;  // voices by name
  bool stems = false;                   // a sound file per voice heard, beside the mix
};

inline constexpr int kBadInput = 1;
inline constexpr int kRenderFailed = 2;

// --- tool_main.cpp ---
// The whole tool: its command line parsed and run; returns the exit status.
int tool_main(int argc, char** argv);

// --- messages.cpp ---
// "error: ..." on stderr, a line each; returns kBadInput.
int bad(const std::string& why);

// --- render_command.cpp ---
// One render of any source: the built-in demo, a scene file (or "-", standard
// input), sound files with their paths, or a recorded session (--replay); --info
// summarises a recorded session instead.
int render_one(const CommandLine& c);

// --- devices.cpp ---
// --list-devices: the sound server's output devices, numbered, the default marked.
int list_devices();
// A device's message from the host, with what to try said in the tool's options.
std::string device_hint(std::string host_text);
// --- hrtf_choice.cpp ---
// The data set to run, `asked` by --hrtf or a scene (`said_by`: "--hrtf", or the scene's
// "file:line: hrtf"), for a render on `speakers` at `rate`: the name in `name`, empty for
// the renderer's default (nothing asked, or speakers other than headphones for a scene's
// choice). False with `error` for a data set the renderer does not find at that rate, or
// --hrtf for speakers other than headphones.
bool hrtf_choice(const std::string& asked, const std::string& said_by, Speakers speakers,
                 uint32_t rate, std::string* name, std::string* error);
// --list-hrtf: the data sets at `rate`, the default first; returns the exit status.
int list_hrtf(uint32_t rate);

// --- stems.cpp ---
// The stems of `scene` beside the sound file `sound`: one per voice heard.
std::vector<SessionRecord::Stem> stems_of(const Scene& scene, const std::string& sound);
// Renders one stem into a file of `sound`'s kind: the session of `settings` and the
// voices of `mix` (the mix's own), with only the stem's voice heard; its peaks go to
// `stem`.
RenderEnd render_stem(const SessionSettings& settings, const Scene& mix, const SoundFile& sound,
                      SessionRecord::Stem& stem, std::string* error);

// --- batch.cpp ---
// Several scene files, each rendered by a process of its own (`self`, this tool).
bool is_batch(const CommandLine& c);
int render_batch(const CommandLine& c, const std::string& self);

// --- option_values.cpp ---
// "90", "90s", "1.5m", "1:30", "1:02:03" (seconds, minutes, hours).
bool parse_duration(const std::string& text, double* seconds, std::string* error);
// The same forms for `option`'s time, `lowest` to a render's longest.
bool parse_time(const std::string& option, const std::string& text, double lowest, double* seconds,
                std::string* error);
// "48000", "48k", "44.1k", "48kHz": whole Hz, 8000 to 192000.
bool parse_rate(const std::string& text, uint32_t* hz, std::string* error);
bool is_scene_file(const std::string& path);  // .toml, or "-"
// -s and --format; empty text leaves the value as it is.
bool parse_speakers(const std::string& text, std::optional<Speakers>* out, std::string* error);
bool parse_format(const std::string& text, SampleFormat* out, std::string* error);

}  // namespace render
