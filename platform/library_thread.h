// A thread of this library's own (the recorder's writer), started and joined outside
// any unload. An unload that finds it running may only ask it to leave the library's
// code for good (park_this_thread), since a thread cannot end while the loader lock
// is held on Windows; the parked thread then never runs this library's code again.
#pragma once

#include <cstdint>

// Runs `body` on a new thread; false when no thread could be made.
bool start_library_thread(void (*body)());
// Waits until the thread last started has ended. Never under the loader lock.
void join_library_thread();
// Whether join_library_thread() may be called while the library is being unloaded:
// not on Windows, where the loader lock held meanwhile keeps a thread from ending.
bool library_thread_joinable_at_unload();
// Called by the thread itself: tells wait_until_parked() and blocks in the system for
// good, in one system call (so no instruction of this library runs after the telling),
// holding nothing: the library may be unmapped under it.
[[noreturn]] void park_this_thread();
// Called by the unloading thread: whether the thread last started parked within `ms`
// milliseconds. A parked thread is let go of, never joined.
bool wait_until_parked(uint32_t ms);
