// Timer callbacks of this library that are running now. The host promises that no
// callback starts once a timer is stopped and released, but not that stopping waits
// for one already running. So a deactivation closes the callbacks first (one that
// begins after that does nothing) and then waits for those already running, before it
// tears down what they use; the library's detach waits for them too, so none is left
// running in code that is about to be unmapped.
#pragma once

#include <cstdint>

// Counts the enclosing timer callback as running, for its whole scope, and says
// whether it may do its work.
class CallbackInFlight {
 public:
  CallbackInFlight();
  ~CallbackInFlight();
  CallbackInFlight(const CallbackInFlight&) = delete;
  CallbackInFlight& operator=(const CallbackInFlight&) = delete;

  // False when callbacks were closed as this one began: it must do nothing.
  bool admitted() const { return admitted_; }
  // Whether no closing has happened since this one began (an application callback
  // made from it may have deactivated the provider meanwhile).
  bool still_admitted() const;

 private:
  int slot_;  // where the running thread is noted, or -1 when only counted
  bool admitted_;
  uint32_t epoch_;
};

// From now on a callback that begins is not admitted; the ones running go on.
void close_callbacks();
// Callbacks that begin from now on are admitted again.
void open_callbacks();

// Returns once no callback of this library runs on any other thread. Callbacks
// that the calling thread itself is inside (an exit or a deactivation from a callback)
// are not waited for.
void wait_for_callbacks_in_flight();
