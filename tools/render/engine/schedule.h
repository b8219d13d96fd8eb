// Which voices hold one of the provider's 16 voices when: a voice holds one from its
// start until its data has played out (loops counted) or it is stopped.
#pragma once

#include <string>

#include "tools/render/scene/scene.h"

namespace render {

// When each voice holds a provider voice: [start, end) in scene seconds (end may be
// the scene's end). The error names the time at which a 17th voice would start.
double voice_end_s(const Voice& v, double duration_s);
// Seconds a voice's data plays from its offset, its loops counted (HUGE_VAL when it
// loops for ever). Lengths and places are seconds of the data at its own rate (a loop
// end below 0: the data's end), played at `playback_rate` Hz.
double playing_time_s(double length_s, double loop_start_s, double loop_end_s, double offset_s,
                      int32_t loops, double data_rate, double playback_rate);
// Seconds from a voice's start until `data_s` seconds of its data (at the data's rate
// `data_rate`) have played at the playback rates `hz` takes over time (Hz since the
// start; a value of 0 without key frames: the data's rate).
double time_to_play_s(const Track& hz, double data_rate, double data_s);
// Where a voice's sound ends as planned, in scene seconds: its data played out (loops
// counted) or its stop, whichever comes first, within the render's `duration_s`.
double voice_heard_until_s(const Voice& v, double duration_s);
bool check_concurrency(const Scene& scene, std::string* error);
inline constexpr int kMaxConcurrentVoices = 16;

}  // namespace render
