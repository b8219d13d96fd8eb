// A DirectSound double that many threads may call at once. It renders nothing:
// buffers have real memory behind Lock and a play cursor that moves on every
// reading, and every object counts what the provider does to its reference
// count. The final Release frees a buffer's memory (so a write into it after that
// is a sanitizer report) and parks the object's small shell among the most recent
// kParked released ones, so a call on it soon after lands on live memory and is
// counted instead of crashing; older shells are freed, and memory stays flat.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/dsound_api.h"

namespace stress {

// Faults seen by the double, over all objects.
struct DsFaults {
  std::atomic<uint64_t> late_calls{0};     // a method called after the final Release
  std::atomic<uint64_t> over_releases{0};  // a Release taking the count below zero
  std::atomic<uint64_t> bad_unlocks{0};    // an Unlock that does not match a Lock
};

// Chance, in parts per million, that a buffer method fails or reports a lost buffer.
struct FailureRates {
  uint32_t fail_ppm = 0;
  uint32_t lost_ppm = 0;
};

// How long a method called on the host's timer thread takes, as a real DirectSound's
// mixing and locks make it take: the wider window in which a deactivation on another
// thread could release the object under it. 0: no time at all.
struct Timing {
  uint32_t timer_call_us = 0;
};

class Device;

class Refs {
 public:
  Refs(Device& d, bool owned_by_host) : device_(d), host_(owned_by_host) {}
  virtual ~Refs() = default;
  // Called at the start of every method but Release. On the timer thread it also
  // takes the method's time, and a final Release meanwhile counts as a late call too.
  void touch();
  ULONG add_ref();
  ULONG release();
  bool alive() const { return refs_.load() > 0; }
  bool made_by_provider() const { return !host_; }
  // Lets go of what only a live object needs (a buffer's memory).
  virtual void drop() {}

 protected:
  Device& device_;

 private:
  bool host_;
  std::atomic<int> refs_{1};
};

class Device {
 public:
  explicit Device(FailureRates rates = {}, Timing timing = {});
  // The host's timer thread, whose calls take Timing's time.
  void set_timer_thread(std::thread::id id) { timer_thread_.store(id); }
  const Timing& timing() const { return timing_; }
  bool on_timer_thread() const { return std::this_thread::get_id() == timer_thread_.load(); }
  ~Device();
  IDirectSound* direct_sound();
  IDirectSoundBuffer* primary();

  DsFaults& faults() { return faults_; }
  // Interfaces the provider made that still hold a reference.
  int alive_made_by_provider() const { return alive_by_provider_.load(); }
  int made_by_provider() const { return made_by_provider_.load(); }
  // A result for a buffer method that may fail: DS_OK, a failure or a lost buffer.
  HRESULT roll();

  template <class T, class... A>
  T* make(A&&... a) {
    T* raw = new T(std::forward<A>(a)...);
    std::lock_guard<std::mutex> g(mutex_);
    live_.insert(raw);
    if (raw->made_by_provider()) {
      made_by_provider_.fetch_add(1);
      alive_by_provider_.fetch_add(1);
    }
    return raw;
  }
  // The final Release of `o`: its memory goes, its shell is parked.
  void retire(Refs* o);

  // Released shells kept for counting late calls: a few hundred bytes each.
  static constexpr size_t kParked = 4096;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<Refs*> live_;
  std::deque<std::unique_ptr<Refs>> parked_;
  std::atomic<int> made_by_provider_{0};
  std::atomic<int> alive_by_provider_{0};
  DsFaults faults_;
  FailureRates rates_;
  Timing timing_;
  std::atomic<std::thread::id> timer_thread_{};
  std::atomic<uint64_t> rolls_{0};
  IDirectSound* ds_ = nullptr;
  IDirectSoundBuffer* primary_ = nullptr;
};

}  // namespace stress
