// Reading a recorded session for a replay, and what it holds.
#include "tools/render/replay/trace_source.h"

#include <algorithm>

#include "tools/render/engine/scene_clock.h"

namespace render {

bool read_trace_source(const std::string& path, TraceSource* out, std::string* error) {
  TraceSource& s = *out;
  if (!trace::read_trace_file(path, &s.trace, error)) return false;
  const trace::Trace& t = s.trace;
  ReplayFacts& f = s.facts;
  f.trace = path;
  f.major = t.major;
  f.minor = t.minor;
  f.pointer_bits = t.pointer_bits;
  f.offline_clock = (t.flags & trace::kVirtualClock) != 0;
  f.rate = t.rate;
  f.channels = t.channels;
  f.summary = trace::summarise(t);
  f.warnings = t.warnings;
  for (const trace::Record& r : t.records)
    if (r.type == trace::RecordType::call && r.entry == uint8_t(trace::Entry::set_speaker_type))
      s.speaker_type = static_cast<int32_t>(r.args[0]);
  if (!t.records.empty()) {
    const uint64_t t0 = t.records.front().time_us;
    for (const trace::Record& r : t.records) {
      s.last_us = std::max(s.last_us, r.time_us >= t0 ? r.time_us - t0 : 0);
      if (r.type == trace::RecordType::unload) break;
    }
  }
  return true;
}

uint64_t trace_frames(const TraceSource& t, uint32_t rate) { return frame_at_us(t.last_us, rate); }

}  // namespace render
