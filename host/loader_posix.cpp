// Provider libraries on ELF systems.
#include <dlfcn.h>
#include <link.h>

#include "host/host_internal.h"

// Loads and frees provider libraries through the dynamic loader and tells whether an address lies
// in one; RTLD_NOW makes an unresolved function fail the load instead of a later call.
void* host::load_library(const char* path, std::string* error) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "unknown error";
  }
  return library;
}

void host::free_library(void* library) { dlclose(library); }

bool host::library_contains(void* library, const void* address) {
  Dl_info info;
  link_map* where = nullptr;
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&where), RTLD_DL_LINKMAP) == 0) return false;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0) return false;
  // The loader keeps one link_map per loaded object, so equal pointers mean the same library.
  return where != nullptr && where == map;
}
