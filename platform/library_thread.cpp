#include "platform/library_thread.h"

#if defined(_WIN32)
#include <windows.h>

namespace {
HANDLE g_thread = nullptr;  // started and joined under the host mutex, or at an unload
HANDLE g_parked = nullptr;  // set by a thread as it parks
HANDLE g_never = nullptr;   // never set: what a parked thread waits on
void (*g_body)() = nullptr;

DWORD WINAPI run(void*) {
  g_body();
  return 0;
}
}  // namespace

bool start_library_thread(void (*body)()) {
  join_library_thread();
  if (g_parked == nullptr) g_parked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_never == nullptr) g_never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_parked == nullptr || g_never == nullptr) return false;
  ResetEvent(g_parked);
  g_body = body;
  g_thread = CreateThread(nullptr, 0, run, nullptr, 0, nullptr);
  return g_thread != nullptr;
}

void join_library_thread() {
  if (g_thread == nullptr) return;
  WaitForSingleObject(g_thread, INFINITE);
  CloseHandle(g_thread);
  g_thread = nullptr;
}

bool library_thread_joinable_at_unload() { return false; }

void park_this_thread() {
  // Sets the event and waits in one call: the waiter can only see the event set once
  // this thread is inside the system, from which it never returns.
  for (;;) SignalObjectAndWait(g_parked, g_never, INFINITE, FALSE);
}

bool wait_until_parked(uint32_t ms) {
  if (g_thread == nullptr) return true;
  if (WaitForSingleObject(g_parked, ms) != WAIT_OBJECT_0) return false;
  CloseHandle(g_thread);  // the handles the parked thread waits on stay open
  g_thread = nullptr;
  return true;
}

#else
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"

namespace {
std::thread* g_thread = nullptr;  // started and joined under the host mutex, or at an unload
std::atomic<bool> g_parked{false};
}  // namespace

bool start_library_thread(void (*body)()) {
  join_library_thread();
  g_parked = false;
  try {
    g_thread = new std::thread(body);
  } catch (...) {
    g_thread = nullptr;
    return false;
  }
  return true;
}

void join_library_thread() {
  if (g_thread == nullptr) return;
  g_thread->join();
  delete g_thread;
  g_thread = nullptr;
}

bool library_thread_joinable_at_unload() { return true; }

// Not used at an unload here, where threads are joined.
void park_this_thread() {
  g_parked = true;
  for (;;) pause();
}

bool wait_until_parked(uint32_t ms) {
  if (g_thread == nullptr) return true;
  for (uint32_t i = 0; i < ms && !g_parked; ++i) sleep_ms(1);
  if (!g_parked) return false;
  g_thread->detach();
  delete g_thread;
  g_thread = nullptr;
  return true;
}
#endif
