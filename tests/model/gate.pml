/* The voice gate and the provider's lifecycle, as built, for three application
 * threads and the host's timer thread on one voice.
 *
 * Application threads call entries with the host mutex held once or twice (the
 * host holds it around every call; an application may hold it too). Entries that
 * need the voice take its gate; the stream service on the timer thread only tries
 * it. Activation and deactivation run among the entries, and the end-of-sample
 * callback, on the timer thread, calls back into the provider through the host,
 * deactivation included. Every wait is a blocking guard, so a deadlock shows as an
 * invalid end state.
 *
 *   COUNTER_GATE  the gate as a counter: enter increments and waits for exactly 1
 *   GATE_BEFORE_MUTEX  a flag gate taken with the mutex let go, the mutex retaken after
 *   STOP_WAITS    the host's timer stop waits for a callback that is running
 *   UNGUARDED_LIFECYCLE  activation and deactivation look only at the active flag, not
 *                 at a deactivation under way
 */

#ifdef UNGUARDED_LIFECYCLE
#define UNDER_WAY 0
#else
#define UNDER_WAY deactivating
#endif

#define NONE 255


byte timer_pid = NONE;     /* set when the timer thread starts */
byte mutex_owner = NONE;
byte mutex_depth = 0;
byte gate = 0;
byte holders = 0;         /* ghost: threads holding the gate */
bool is_active = 0;
bool deactivating = 0;
bool timers_on = 0;
bool in_tick = 0;         /* a timer callback is running */
byte lifecycle_steps = 0; /* ghost: activations and deactivations in progress */

inline lock_mutex() {
  atomic {
    (mutex_owner == NONE || mutex_owner == _pid);
    mutex_owner = _pid;
    mutex_depth++
  }
}

inline unlock_mutex() {
  atomic {
    assert(mutex_owner == _pid && mutex_depth > 0);
    mutex_depth--;
    if
    :: mutex_depth == 0 -> mutex_owner = NONE
    :: else -> skip
    fi
  }
}

inline hold() {
  holders++;
  assert(holders == 1)   /* mutual exclusion */
}

#ifdef COUNTER_GATE
inline gate_enter() {
  gate++;
  unlock_mutex();
  (gate == 1);           /* waits, yielding, for the count to be back at 1 */
  lock_mutex();
  hold()
}
inline gate_leave() { holders--; gate-- }
inline gate_try(got) {
  atomic {
    gate++;
    if
    :: gate == 1 -> got = 1
    :: else -> gate--; got = 0
    fi
  }
}
#elif defined(GATE_BEFORE_MUTEX)
inline gate_enter() {
  unlock_mutex();
  atomic { gate == 0 -> gate = 1 };
  lock_mutex();
  hold()
}
inline gate_leave() { holders--; gate = 0 }
inline gate_try(got) {
  atomic {
    if
    :: gate == 0 -> gate = 1; got = 1
    :: else -> got = 0
    fi
  }
}
#else
/* Taken only with the host mutex held; the mutex is let go (one level) between tries. */
inline gate_enter() {
  unlock_mutex();
  lock_mutex();
  do
  :: atomic { gate == 0 -> gate = 1 }; break
  :: gate != 0 -> unlock_mutex(); (gate == 0); lock_mutex()
  od;
  hold()
}
inline gate_leave() { holders--; gate = 0 }
inline gate_try(got) {
  atomic {
    if
    :: gate == 0 -> gate = 1; got = 1
    :: else -> got = 0
    fi
  }
}
#endif

/* Stopping the timers; a callback stopping them is never waited for by itself. */
inline stop_timers() {
  timers_on = 0;
#ifdef STOP_WAITS
  if
  :: _pid != timer_pid -> (!in_tick)
  :: else -> skip
  fi
#endif
}

inline entry_on_voice() {
  gate_enter();
  holders--; holders++;  /* the entry's work under the gate */
  gate_leave()
}

/* Never lets go of the host mutex; the pool reset takes the gate of a voice that a
 * late tick may still hold, without letting go of the mutex either. */
inline activate() {
  if
  :: is_active || UNDER_WAY -> skip   /* "already activated" */
  :: else ->
     lifecycle_steps++;
     assert(lifecycle_steps == 1);
     atomic { gate == 0 -> gate = 1 }; hold(); holders--; gate = 0;
     timers_on = 1;
     is_active = 1;
     lifecycle_steps--
  fi
}

/* Lets go of the host mutex while the timers stop, then frees the voice. */
inline deactivate() {
  if
  :: !is_active || UNDER_WAY -> skip  /* "not activated" */
  :: else ->
     deactivating = 1;
     lifecycle_steps++;
     assert(lifecycle_steps == 1);
     unlock_mutex();
     stop_timers();
     lock_mutex();
     entry_on_voice();
     is_active = 0;
     deactivating = 0;
     lifecycle_steps--
  fi
}

/* The state between lifecycle steps is one a serial order gives. */
active proctype serial_lifecycle() {
end:
  do
  :: atomic { lifecycle_steps == 0 && !deactivating -> assert(is_active == timers_on) }
  od
}

proctype timer_thread() {
  bool got;
end:
  do
  :: atomic { timers_on && !in_tick -> in_tick = 1 };
     gate_try(got);      /* never waits: both branches are always open */
     if
     :: got -> hold(); gate_leave()
     :: else -> skip
     fi;
     /* The end-of-sample callback, made with the gate let go, may call in. */
     if
     :: skip
     :: lock_mutex(); entry_on_voice(); unlock_mutex()
     :: lock_mutex(); deactivate(); unlock_mutex()
     fi;
     in_tick = 0
  od
}

proctype application() {
end:
  do
  :: lock_mutex(); entry_on_voice(); unlock_mutex()
  :: lock_mutex(); lock_mutex(); entry_on_voice(); unlock_mutex(); unlock_mutex()
  :: lock_mutex(); activate(); unlock_mutex()
  :: lock_mutex(); lock_mutex(); activate(); unlock_mutex(); unlock_mutex()
  /* Deactivation with the mutex held once: held twice while the application's own
   * callback calls in is the application's lock-order deadlock. */
  :: lock_mutex(); deactivate(); unlock_mutex()
  od
}

init {
  atomic {
    timer_pid = run timer_thread();
    run application();
    run application();
    run application()
  }
}
