// Timer callbacks of this library that are running now. The host promises that no
// callback starts once a timer is stopped and released, but not that stopping waits
// for one already running; the library's detach waits for them itself, so none is
// left running in code that is about to be unmapped.
#pragma once

// Counts the enclosing timer callback as running, for its whole scope.
class CallbackInFlight {
 public:
  CallbackInFlight();
  ~CallbackInFlight();
  CallbackInFlight(const CallbackInFlight&) = delete;
  CallbackInFlight& operator=(const CallbackInFlight&) = delete;

 private:
  int slot_;  // where the running thread is noted, or -1 when only counted
};

// Returns once no callback of this library runs on any other thread. Callbacks
// that the calling thread itself is inside (an exit from a callback) are not waited for.
void wait_for_callbacks_in_flight();
