// Replay of a recorded session (kev3d-render --replay FILE [--info]).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/render/engine/session.h"

namespace render {

struct ReplayRequest {
  std::string trace;
  bool info = false;                 // print the summary only
  std::optional<Speakers> speakers;  // -s: else the session's own
  uint32_t rate = 0;                 // -r: else the session's own, or 44100
  // The outputs as the command line prepared them (name, type, plot, format, guards);
  // frames and rate are set by the replay.
  Options o;
  std::vector<std::string> replaced;  // outputs that exist and will be replaced
};

// The whole command: returns the exit status (0, 1 bad input, 2 failed).
int replay_main(const ReplayRequest& r);

}  // namespace render
