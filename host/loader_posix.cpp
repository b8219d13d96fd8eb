// Provider libraries on ELF systems.
#include <dlfcn.h>

#include "host/host_internal.h"

void* host::load_library(const char* path, std::string* error) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "unknown error";
  }
  return library;
}

void host::free_library(void* library) { dlclose(library); }
