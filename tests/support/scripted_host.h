// A scripted host for tests: every host call is logged (in the same log as the
// DirectSound double's calls), preferences are the test's, the host mutex is real,
// timers are recorded and fired by the test, registered tables are copied, and the
// host lock is a real lock whose holds are tracked per thread, so nesting shows and
// brackets on two threads exclude each other. The clock is the test's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dsound/scripted/call_log.h"
#include "platform/host_api.h"

namespace scripted {

struct RegisteredTable {
  uint32_t provider;
  std::string name;
  std::vector<InterfaceEntry> rows;
  std::vector<std::string> row_names;  // copied, since the provider's table is gone
};

struct Timer {
  TimerCallback callback = nullptr;
  uint32_t period_us = 0;
  uint32_t frequency = 0;
  bool started = false;
  bool stopped = false;
  bool released = false;
  bool running() const { return started && !stopped && !released; }
};

class Host {
 public:
  static Host& get();

  // Back to defaults: preferences 2=127, 18=1, 37=1, 38=0; no DirectSound objects;
  // no timers, tables or error; clock at 1000 ms; log cleared.
  void reset();

  void set_preference(uint32_t number, int32_t value);
  int32_t preference(uint32_t number) const;
  void set_direct_sound(IDirectSound* ds, IDirectSoundBuffer* primary);

  std::string last_error() const;
  int error_count() const;
  std::vector<RegisteredTable> tables() const;
  int unregister_count() const;

  std::vector<Timer> timers() const;
  // Runs a timer's callback on the calling thread, if the timer is running. Stopping
  // or releasing that timer on another thread meanwhile waits until it returns.
  bool fire(uint32_t handle);
  // Whether stop and release wait for a callback fire() is running (the default,
  // as the host stand-in does); a host may keep its promise without waiting.
  void set_stop_waits(bool waits);
  // Run by NUV_release_timer_handle, on the caller's thread, once the timer is
  // released and before any wait: the point where a deactivation has stopped its timers.
  void on_release_timer(std::function<void(uint32_t)> hook);

  // The running timer whose period (µs) or frequency matches; 0 if none.
  uint32_t timer_with_period(uint32_t us) const;
  uint32_t timer_with_frequency(uint32_t hz) const;

  // Host lock: holds by all threads together, and whether a thread ever took it
  // again while holding it, or let go of it without holding it.
  int lock_depth() const;
  // Threads waiting now to take the host lock.
  int lock_waiters() const;
  bool lock_ever_nested() const;
  // Whether a timer callback, run by fire(), ever touched the host mutex.
  bool mutex_touched_by_timer() const;
  bool mutex_held_by_this_thread() const;

  // Clock for timeGetTime.
  void set_clock(uint32_t ms);
  void advance_clock(uint32_t ms);
  uint32_t clock() const;

  // Internal, for the host functions.
  struct State;
  State& state();
};

// Holds the host mutex for a scope, as the host does around every provider call.
class MutexHold {
 public:
  MutexHold() { NUV_lock_mutex(); }
  ~MutexHold() { NUV_unlock_mutex(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
};

}  // namespace scripted
