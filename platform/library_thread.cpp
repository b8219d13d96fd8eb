#include "platform/library_thread.h"

#if defined(_WIN32)
#include <windows.h>

#include <atomic>

namespace {
std::atomic<void (*)()> g_body{nullptr};

DWORD WINAPI run(void* module) {
  g_body.load()();
  // Lets go of the thread's reference and ends the thread in one call that does not
  // return here: nothing of this library runs once it may be unmapped.
  FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}
}  // namespace

bool start_library_thread(void (*body)()) {
  HMODULE module = nullptr;
  // The reference the thread lets go of as it ends.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&run)), &module))
    return false;
  g_body = body;
  HANDLE thread = CreateThread(nullptr, 0, run, module, 0, nullptr);
  if (thread == nullptr) {
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
  return true;
}

void join_library_thread() {}
bool library_thread_joinable_at_unload() { return false; }

#else
#include <thread>

namespace {
std::thread* g_thread = nullptr;  // started and joined under the host mutex or at unload
}

bool start_library_thread(void (*body)()) {
  join_library_thread();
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
#endif
