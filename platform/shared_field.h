// A record field that the timer thread and application threads both touch.
// Each access is a single relaxed atomic load or store, so a field can never be
// seen half-written and the thread sanitizer can see that the sharing is meant;
// ordering between fields comes from the voice gate and the host mutex.
#pragma once

#include <atomic>
#include <type_traits>

template <class T>
class Shared {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  constexpr Shared() noexcept : value_{} {}
  constexpr Shared(T v) noexcept : value_{v} {}  // NOLINT(google-explicit-constructor)
  Shared(const Shared& other) noexcept : value_{other.load()} {}
  Shared& operator=(const Shared& other) noexcept {
    store(other.load());
    return *this;
  }
  Shared& operator=(T v) noexcept {
    store(v);
    return *this;
  }
  operator T() const noexcept { return load(); }  // NOLINT(google-explicit-constructor)

  T load() const noexcept { return value_.load(std::memory_order_relaxed); }
  void store(T v) noexcept { value_.store(v, std::memory_order_relaxed); }

  // Read-modify-write for fields with a single writer at a time (gate or mutex).
  Shared& operator+=(T v) noexcept {
    store(static_cast<T>(load() + v));
    return *this;
  }
  Shared& operator-=(T v) noexcept {
    store(static_cast<T>(load() - v));
    return *this;
  }

  T operator->() const noexcept
    requires std::is_pointer_v<T>
  {
    return load();
  }

 private:
  std::atomic<T> value_;
};

static_assert(sizeof(Shared<unsigned>) == sizeof(unsigned));
static_assert(sizeof(Shared<float>) == sizeof(float));
static_assert(sizeof(Shared<void*>) == sizeof(void*));
