// The host a stress run calls through, in two builds of the stress:
// - its own (stress_host.cpp): the host functions the provider imports, backed by a
//   real recursive host mutex, a real host lock, preferences, one timer thread that
//   runs the registered callbacks on the wall clock, and the DirectSound double.
//   Whether stopping a timer waits for a callback that is running is a setting,
//   since the provider may only rely on no further callbacks arriving.
// - libtol32 itself (stress_real_host.cpp): its locks, its timer thread (or its
//   offline clock) and the OpenAL stand-in on OpenAL's null output, watched by thin
//   wrappers around the functions the provider imports.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace stress {

struct HostSettings {
  bool stop_waits_for_callback = true;
  int32_t use_host_lock = 1;  // preference 18
  uint32_t fail_ppm = 0;      // DirectSound buffer calls that fail (the double only)
  uint32_t lost_ppm = 0;      // and that report a lost buffer
  bool offline = false;       // the host's offline clock, rendered as fast as it goes
  uint32_t timer_call_us =
      0;  // what a DirectSound call on the timer thread takes (the double only)
};

// What the DirectSound underneath saw; `known` is false where nothing counts it.
struct DirectSoundFigures {
  bool known = false;
  uint64_t late_calls = 0;     // a method called after the final Release
  uint64_t over_releases = 0;  // a Release taking the count below zero
  uint64_t bad_unlocks = 0;    // an Unlock that does not match a Lock
  int alive = 0;               // interfaces the provider made that still hold a reference
  int made = 0;
};

// What the host saw the provider (or the harness's application code) do wrong.
struct HostFaults {
  std::atomic<uint64_t> lock_nested{0};       // NUV_lock by a thread that holds it
  std::atomic<uint64_t> lock_unbalanced{0};   // NUV_unlock by a thread that does not
  std::atomic<uint64_t> mutex_unbalanced{0};  // NUV_unlock_mutex by a thread that does not hold it
  std::atomic<uint64_t> wait_in_bracket{0};   // the host mutex let go inside a host lock bracket
};

struct HostCounts {
  std::atomic<uint64_t> callbacks{0};  // timer callbacks run
  std::atomic<uint64_t> loops{0};      // passes of the timer thread: its heartbeat
};

// Returns an empty string, or why this host cannot run these settings.
std::string host_begin(HostSettings settings);
void host_end();  // stops the timer thread
const char* host_name();
DirectSoundFigures host_direct_sound();
HostFaults& host_faults();
HostCounts& host_counts();
// Timers registered and neither stopped nor released.
int host_running_timers();
// Waits until no timer callback is running.
void host_wait_idle();
// Holds of the host lock and the host mutex by the calling thread.
int host_lock_depth_here();
int host_mutex_depth_here();

}  // namespace stress
