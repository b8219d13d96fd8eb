// A recorded session as the source of a render: the trace read, and what the session
// it replays is: its length, rate and speakers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/render/engine/session_record.h"
#include "trace/reader.h"

namespace render {

struct TraceSource {
  trace::Trace trace;
  ReplayFacts facts;                    // what it says of itself
  std::optional<int32_t> speaker_type;  // the last the session set, if any
  uint64_t last_us = 0;                 // the last record's time (up to an unload) from the first
};

// Reads the trace at `path`, or a trace's bytes named `name`; false with `error` when it
// is refused.
bool read_trace_source(const std::string& path, TraceSource* out, std::string* error);
bool trace_source_of(std::vector<uint8_t> bytes, const std::string& name, TraceSource* out,
                     std::string* error);

// The frames a replay at `rate` renders: `duration_s` of the session when it is given
// (above 0), else the session up to its last record, but never more than a render's
// longest: a longer session is cut there, with a warning in `warning`.
uint64_t replay_frames(const TraceSource& t, uint32_t rate, double duration_s,
                       std::string* warning);

// The largest sample a trace can hold: a binding of more is never recorded whole.
inline constexpr uint32_t kMostTracedSampleBytes = trace::kMaxPayload - 16;

// The calls of a trace in the order they are made again, each at its frame: its
// recorded time from the session's first record on, never before the call before it.
// A recorded callback is only noted, with its time: the session rendered straight
// through it. The walk ends at the unload.
class RecordWalk {
 public:
  RecordWalk(const trace::Trace& t, uint32_t rate);
  bool done() const { return next_ >= trace_.records.size(); }
  const trace::Record& call() const { return trace_.records[next_]; }
  uint64_t frame() const { return done() ? UINT64_MAX : frame_; }
  double at_s() const { return double(at_us_) / 1e6; }
  void next();
  std::vector<std::pair<double, uint64_t>> callbacks;  // time, client value

 private:
  void find();
  const trace::Trace& trace_;
  uint32_t rate_;
  size_t next_ = 0;
  uint64_t t0_us_ = 0, at_us_ = 0, frame_ = 0;
};

// The voices the record of a replay of `t` up to `frames` will hold.
size_t traced_voice_count(const TraceSource& t, uint32_t rate, uint64_t frames);

}  // namespace render
