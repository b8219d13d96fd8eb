// The sources a render takes, as the command line names them: the built-in demo, a
// scene file or standard input, sound files placed with --path, a recorded session.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/render/cli/command_line.h"
#include "tools/render/engine/session_record.h"
#include "tools/render/replay/trace_source.h"
#include "tools/render/scene/scene.h"

namespace render {

struct Source {
  SourceKind kind = SourceKind::demo;
  std::string name;                    // the scene file ("standard input"), the trace
  Scene scene;                         // what a scene, sound files or the demo play
  std::unique_ptr<TraceSource> trace;  // what a replay plays
  std::vector<std::string> inputs;     // the files it reads: no output may replace them
  std::string default_output;          // the sound file when -o names none
};

// The source the command line names; false (with `error`, the input's fault) when it
// cannot be made. Notes and warnings of the reading go to stderr.
bool make_source(const CommandLine& c, Source* out, std::string* error);

}  // namespace render
