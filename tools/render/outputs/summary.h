// The summaries on the terminal: a render's, whatever its source, and a recorded
// session's (--info).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/render/engine/session_record.h"
#include "tools/render/outputs/levels.h"

namespace render {

// What --version, every summary and the PNG say about the parts of a render.
struct Versions {
  std::string tool, provider, openal;
  std::vector<std::string> openal_config;  // configuration files that change the render
};
std::string versions_line(const Versions& v);

// `versions` is the line of the tool's parts; `cpu_s` the CPU time the render took.
void print_summary(std::FILE* out, const SessionRecord& r, const Levels& l,
                   const std::string& versions, double cpu_s);
void print_trace_info(std::FILE* out, const ReplayFacts& f);
std::string db_text(double v);  // "-6.0 dBFS", "-inf dBFS"

}  // namespace render
