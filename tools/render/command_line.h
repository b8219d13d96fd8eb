// The tool's command line as parsed, and the commands it dispatches to, one file each.
#pragma once

#include <string>
#include <vector>

#include "tools/render/scene.h"

namespace render {

struct CommandLine {
  std::vector<std::string> files, paths;
  Options o;
  std::string output, png, duration_text, rate_text, speakers_text, format_text, type_text;
  std::string provider;  // as given; empty: the one installed with the tool
  bool loop = false, no_png = false;
  int jobs = 0;  // a batch's renders at once; 0: one per core
};

inline constexpr int kBadInput = 1;
inline constexpr int kRenderFailed = 2;

// "error: ..." on stderr, a line each; returns kBadInput.
int bad(const std::string& why);

// --- single_render.cpp ---
// One render: the built-in demo, a scene file (or "-", standard input), or sound files.
int render_one(const CommandLine& c);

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

}  // namespace render
