// Reading a recorded session for a replay, and what it holds.
#include "tools/render/replay/trace_source.h"

#include <algorithm>
#include <cstdio>

#include "tools/render/engine/scene_clock.h"
#include "tools/render/replay/traced_voices.h"
#include "tools/render/scene/scene.h"

namespace render {

namespace {
// What the trace holds, once it is read.
void describe(const std::string& path, TraceSource& s) {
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
}
}  // namespace

bool read_trace_source(const std::string& path, TraceSource* out, std::string* error) {
  if (!trace::read_trace_file(path, &out->trace, error)) return false;
  describe(path, *out);
  return true;
}

bool trace_source_of(std::vector<uint8_t> bytes, const std::string& name, TraceSource* out,
                     std::string* error) {
  if (!trace::read_trace(std::move(bytes), &out->trace, error)) return false;
  describe(name, *out);
  return true;
}

uint64_t trace_frames(const TraceSource& t, uint32_t rate) { return frame_at_us(t.last_us, rate); }

uint64_t replay_frames(const TraceSource& t, uint32_t rate, double duration_s,
                       std::string* warning) {
  if (duration_s > 0) return frame_at(duration_s, rate);
  const uint64_t longest = frame_at(kMaxDurationS, rate);
  const uint64_t frames = trace_frames(t, rate);
  if (frames <= longest) return frames;
  char said[160];
  std::snprintf(said, sizeof said,
                "%s: the session runs %.0f s, beyond the 4 hours a render takes at most: it is "
                "cut at 4:00:00 (-d renders less)",
                t.facts.trace.c_str(), double(t.last_us) / 1e6);
  *warning = said;
  return longest;
}

RecordWalk::RecordWalk(const trace::Trace& t, uint32_t rate) : trace_(t), rate_(rate) {
  if (!t.records.empty()) t0_us_ = t.records.front().time_us;
  find();
}

void RecordWalk::next() {
  ++next_;
  find();
}

void RecordWalk::find() {
  for (; next_ < trace_.records.size(); ++next_) {
    const trace::Record& r = trace_.records[next_];
    const uint64_t at = r.time_us >= t0_us_ ? r.time_us - t0_us_ : 0;
    if (r.type == trace::RecordType::unload) {
      next_ = trace_.records.size();
      return;
    }
    if (r.type == trace::RecordType::callback)
      callbacks.emplace_back(double(std::max(at, at_us_)) / 1e6, r.value);
    if (r.type != trace::RecordType::call) continue;
    at_us_ = std::max(at_us_, at);
    frame_ = frame_at_us(at_us_, rate_);
    return;
  }
}

size_t traced_voice_count(const TraceSource& t, uint32_t rate, uint64_t frames) {
  SessionRecord told;
  TracedVoices voices(told);
  for (RecordWalk w(t.trace, rate); !w.done() && w.frame() <= frames; w.next())
    voices.call(w.call(), w.at_s());
  return voices.voices();
}

}  // namespace render
