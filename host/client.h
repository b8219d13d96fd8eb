// Application side of the host: loads a provider by path, finds its entries by
// name and calls each one with the host mutex held, as the host does for applications.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "host/host_app.h"
#include "platform/host_api.h"

namespace tol32 {

inline constexpr const char* kAudioServices = "TOL 3D audio services";
inline constexpr const char* kSampleServices = "TOL 3D sample services";

// Holds the host mutex for its lifetime.
class MutexGuard {
 public:
  MutexGuard() { NUV_lock_mutex(); }
  ~MutexGuard() { NUV_unlock_mutex(); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
};

// The last error text the host holds.
inline std::string last_error() {
  char text[512];
  NUV_last_error(text, sizeof text);
  return text;
}

// A typed table entry; calling it takes the host mutex around the provider call.
// A missing entry is null and calling it returns a value-initialised result.
template <class Sig>
class Entry;

template <class R, class... A>
class Entry<R(A...)> {
 public:
  using Fn = R(KEV_CALL*)(A...);
  Entry() = default;
  explicit Entry(Fn fn) : fn_(fn) {}
  explicit operator bool() const { return fn_ != nullptr; }
  R operator()(A... args) const {
    if (fn_ == nullptr) return R();
    MutexGuard hold;
    return fn_(args...);
  }
  Fn raw() const { return fn_; }

 private:
  Fn fn_ = nullptr;
};

class Provider {
 public:
  Provider() = default;
  // Loads the provider at `path`; check with operator bool, the reason is error().
  explicit Provider(const std::string& path) {
    handle_ = QOT_load_provider(path.c_str());
    if (handle_ == 0) error_ = last_error();
  }
  ~Provider() { unload(); }
  Provider(Provider&& o) noexcept
      : handle_(std::exchange(o.handle_, 0)), error_(std::move(o.error_)) {}
  Provider& operator=(Provider&& o) noexcept {
    if (this != &o) {
      unload();
      handle_ = std::exchange(o.handle_, 0);
      error_ = std::move(o.error_);
    }
    return *this;
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  explicit operator bool() const { return handle_ != 0; }
  uint32_t handle() const { return handle_; }
  const std::string& error() const { return error_; }

  void unload() {
    if (handle_ != 0) QOT_free_provider(std::exchange(handle_, 0));
  }

  // The function entry `name`, looked for in the audio services, then the sample
  // services (or only in `interface_name` when it is given).
  template <class Sig>
  Entry<Sig> entry(const char* name, const char* interface_name = nullptr) const {
    uintptr_t token = 0;
    if (!find(name, interface_name, kEntryFunction, &token)) return Entry<Sig>();
    return Entry<Sig>(reinterpret_cast<typename Entry<Sig>::Fn>(token));
  }

  // The value of the attribute entry `name` (through PROVIDER_query_attribute), or 0.
  uintptr_t attribute(const char* name) const {
    uintptr_t number = 0;
    if (!find(name, kAudioServices, kEntryAttribute, &number)) return 0;
    auto query = entry<uintptr_t(int32_t)>("PROVIDER_query_attribute", kAudioServices);
    return query(static_cast<int32_t>(number));
  }

 private:
  bool find(const char* name, const char* interface_name, uint32_t want_kind,
            uintptr_t* token) const {
    const char* const where[] = {interface_name != nullptr ? interface_name : kAudioServices,
                                 interface_name != nullptr ? nullptr : kSampleServices};
    for (const char* iface : where) {
      uint32_t kind = 0;
      if (iface != nullptr &&
          QOT_find_interface_entry(handle_, iface, name, token, &kind, nullptr) == 1 &&
          kind == want_kind)
        return true;
    }
    return false;
  }

  uint32_t handle_ = 0;
  std::string error_;
};

}  // namespace tol32
