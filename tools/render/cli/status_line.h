// The status line of a real-time play: what the device plays, how far, and each
// channel's peak.
#pragma once

#include <string>

#include "tools/render/engine/session.h"

namespace render {

// What the status line names besides the device's own state.
struct PlayingFacts {
  std::string layout;  // "5.1", "headphones (HRTF data set ...)"
};

// On a terminal: one line, redrawn at most ten times a second. Off one: a line a
// second of the play, and a line for every underrun the device reports.
void status_line(const DeviceNow& now, const PlayingFacts& facts);
void status_line_done();
// The line's text, for the tests: `peaks` per channel, `channels` of them.
std::string status_text(const DeviceNow& now, const PlayingFacts& facts);

}  // namespace render
