// Loading and unloading providers for applications. A provider's handle is a small
// number of the host's own, answered by QOT_provider_library_handle while the
// provider's attach runs inside the load.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_app.h"
#include "host/host_internal.h"

namespace {
struct Loaded {
  void* library;
  int references;
};

// Loads and unloads run one at a time; a provider's attach or detach may still call
// the broker, which has its own lock.
std::recursive_mutex g_load_mutex;
std::vector<Loaded> g_loaded;  // handle = index + 1; slots are never reused
std::atomic<uint32_t> g_attaching{0};

Loaded* slot(uint32_t provider) {
  if (provider == 0 || provider > g_loaded.size()) return nullptr;
  Loaded& l = g_loaded[provider - 1];
  return l.references > 0 ? &l : nullptr;
}
}  // namespace

uint32_t KEV_CALL QOT_provider_library_handle() { return g_attaching.load(); }

uint32_t KEV_CALL QOT_load_provider(const char* path) {
  if (path == nullptr || *path == '\0') {
    host::set_error_text("No provider path given");
    return 0;
  }
  const std::lock_guard<std::recursive_mutex> hold(g_load_mutex);
  g_loaded.push_back(Loaded{nullptr, 0});
  const uint32_t handle = static_cast<uint32_t>(g_loaded.size());
  const uint32_t outer = g_attaching.exchange(handle);
  std::string error;
  void* library = host::load_library(path, &error);
  g_attaching.store(outer);
  if (library == nullptr) {
    host::set_error_text("Cannot load provider " + std::string(path) + ": " + error);
    return 0;
  }
  // A library that was already loaded runs no attach: it keeps its first handle.
  for (uint32_t h = 1; h < handle; ++h) {
    if (Loaded* l = slot(h); l != nullptr && l->library == library) {
      ++l->references;
      return h;
    }
  }
  g_loaded[handle - 1] = Loaded{library, 1};
  return handle;
}

void KEV_CALL QOT_free_provider(uint32_t provider) {
  const std::lock_guard<std::recursive_mutex> hold(g_load_mutex);
  Loaded* l = slot(provider);
  if (l == nullptr) return;
  void* library = l->library;
  const bool last = --l->references == 0;
  // Its timers go before its code does, whether or not its detach stops them.
  if (last) host::release_timers_of_library(library);
  host::free_library(library);
  // Whatever the detach left registered goes with the library's code.
  if (last) host::withdraw_all(provider);
}
