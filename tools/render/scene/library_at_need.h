// Libraries that only some renders use (the resampler, the loudness meter) are opened
// at their first use: linked into the tool, every render would map, relocate and bind
// them at start-up, a good part of a short render's cost.
#pragma once

#include <dlfcn.h>

#include <string>

namespace render {

// One library by its file name (its soname), opened when made; what it lacks, or why
// it cannot be opened, is in `error`. It stays loaded for the life of the process.
class LibraryAtNeed {
 public:
  explicit LibraryAtNeed(const char* soname) : soname_(soname) {
    handle_ = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = dlerror();
      error_ = soname_ + " cannot be loaded: " + (why != nullptr ? why : "unknown error");
    }
  }

  // The entry `name` as a pointer of type F (decltype(&the_entry)), or null.
  template <class F>
  F entry(const char* name) {
    if (handle_ == nullptr) return nullptr;
    void* f = dlsym(handle_, name);
    if (f == nullptr && error_.empty()) error_ = soname_ + " has no " + name;
    return reinterpret_cast<F>(f);
  }

  const std::string& error() const { return error_; }

 private:
  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace render

// The entry `f` of `library`, typed as its declaration in the library's header.
#define KEV_LIBRARY_ENTRY(library, f) (library).entry<decltype(&::f)>(#f)
