// The host library's own definition of a function that the program wraps: the
// provider's imports bind to the program's wrapper, which passes the call on.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

template <class F>
F host_symbol(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (f == nullptr) {
    std::fprintf(stderr, "the host library has no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(f);
}
