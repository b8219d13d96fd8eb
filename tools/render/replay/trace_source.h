// A recorded session as the source of a render: the trace read, and what the session
// it replays is: its length, rate and speakers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/render/engine/session_record.h"
#include "trace/reader.h"

namespace render {

struct TraceSource {
  trace::Trace trace;
  ReplayFacts facts;                    // what it says of itself
  std::optional<int32_t> speaker_type;  // the last the session set, if any
  uint64_t last_us = 0;                 // the last record's time (up to an unload) from the first
};

// Reads the trace at `path`; false with `error` when it is refused.
bool read_trace_source(const std::string& path, TraceSource* out, std::string* error);

// The session's frames at `rate`: up to its last record.
uint64_t trace_frames(const TraceSource& t, uint32_t rate);

}  // namespace render
