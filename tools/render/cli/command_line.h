// The tool's command line as parsed, and the commands it dispatches to, one file each.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/render/engine/session.h"

namespace render {

struct CommandLine {
  std::vector<std::string> files, paths;
  Options o;
  std::string output, png, duration_text, rate_text, speakers_text, format_text, type_text;
  std::string provider;  // as given; empty: the one installed with the tool
  bool loop = false, no_png = false;
  int jobs = 0;        // a batch's renders at once; 0: one per core
  std::string replay;  // a recorded session to render instead of a scene
  bool info = false;   // with replay: its summary only
};

inline constexpr int kBadInput = 1;
inline constexpr int kRenderFailed = 2;

// "error: ..." on stderr, a line each; returns kBadInput.
int bad(const std::string& why);

// --- single_render.cpp ---
// One render: the built-in demo, a scene file (or "-", standard input), or sound files.
int render_one(const CommandLine& c);
// The outputs of a render to files: the name (a folder takes `default_output`), the
// type, the plot beside it, the guards against overwriting an input or (with -n) any
// existing file. Fills o's output, png and type; `replaced` lists what will be replaced.
bool prepare_outputs(const CommandLine& c, std::string default_output,
                     const std::vector<std::string>& inputs, Options* o,
                     std::vector<std::string>* replaced, std::string* error);

// --- batch.cpp ---
// Several scene files, each rendered by a process of its own (`self`, this tool).
bool is_batch(const CommandLine& c);
int render_batch(const CommandLine& c, const std::string& self);

// --- option_values.cpp ---
// "90", "90s", "1.5m", "1:30", "1:02:03" (seconds, minutes, hours).
bool parse_duration(const std::string& text, double* seconds, std::string* error);
// "48000", "48k", "44.1k", "48kHz": whole Hz, 8000 to 192000.
bool parse_rate(const std::string& text, uint32_t* hz, std::string* error);
bool is_scene_file(const std::string& path);  // .toml, or "-"
// -s and --format; empty text leaves the value as it is.
bool parse_speakers(const std::string& text, std::optional<Speakers>* out, std::string* error);
bool parse_format(const std::string& text, SampleFormat* out, std::string* error);

// --- replay.cpp ---
// --replay FILE [--info]: a recorded session rendered again offline, or summarised.
int replay_command(const CommandLine& c);

}  // namespace render
