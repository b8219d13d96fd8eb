// A thread of this library's own (the recorder's writer). On Windows it holds a
// reference to the library from before it starts until its last instruction, the
// system's FreeLibraryAndExitThread: the library is never unmapped while its code runs
// on the thread, and an unload never has to wait for the thread, under the loader lock
// or anywhere else. Elsewhere an ended thread is joined, which an unload may do.
#pragma once

// Runs `body` on a new thread; false when no thread could be made.
bool start_library_thread(void (*body)());
// Joins the thread last started, whose body has returned or is about to; does nothing
// where threads end by themselves (Windows) or when none was started.
void join_library_thread();
// Whether join_library_thread() may be called while the library is being unloaded.
bool library_thread_joinable_at_unload();
