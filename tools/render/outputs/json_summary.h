// The machine-readable summary (--json): the figures of the text summary, and for a
// replay those of --info too, for scripts and CI.
#pragma once

#include <string>
#include <vector>

#include "tools/render/engine/session_record.h"
#include "tools/render/outputs/levels.h"
#include "tools/render/outputs/sound_output.h"
#include "tools/render/outputs/summary.h"

namespace render {

// The outputs a render wrote, as the summary names them.
struct WrittenOutputs {
  const SoundFile* sound = nullptr;  // null in real time
  std::string png, voices_png, json;
  std::vector<std::string> replaced;
};

std::string json_summary(const SessionRecord& r, const Levels& l, const Versions& v, double cpu_s,
                         const WrittenOutputs& o);
std::string json_trace_info(const ReplayFacts& f, const Versions& v);
// Writes `text` to `path` ("-": standard output); false with `error` when it cannot.
bool write_text_file(const std::string& path, const std::string& text, bool no_clobber,
                     std::string* error);

}  // namespace render
