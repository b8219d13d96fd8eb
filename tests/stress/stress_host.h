// A host for the stress run: the host functions the provider imports, backed by a
// real recursive host mutex, a real host lock, preferences, and one timer thread
// that runs the registered callbacks on the wall clock. Whether stopping a timer
// waits for a callback that is running is a setting, since the provider may only
// rely on no further callbacks arriving.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/dsound_api.h"

namespace stress {

class Device;

struct HostSettings {
  bool stop_waits_for_callback = true;
  int32_t use_host_lock = 1;  // preference 18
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

void host_begin(Device& device, HostSettings settings);
void host_end();  // stops the timer thread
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
