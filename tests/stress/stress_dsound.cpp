#include "tests/stress/stress_dsound.h"

#include <chrono>
#include <cstring>

namespace stress {
namespace {

// Every step can be undone, so different inputs give different outputs, and a plain counter fed in
// yields well scattered values.
uint64_t mix(uint64_t x) {  // splitmix64: a cheap, thread-safe source of choices
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Accepts every setting and keeps none of it; what matters is the reference count and whether a
// call comes too late. It is made for the provider, so it adds to the interfaces that must be
// released by the end.
class Listener final : public IDirectSound3DListener, public Refs {
 public:
  explicit Listener(Device& d) : Refs(d, false) {}
  HRESULT QueryInterface(REFIID, void**) override {
    touch();
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }
  HRESULT CommitDeferredSettings() override {
    touch();
    return DS_OK;
  }
  HRESULT SetOrientation(D3DVALUE, D3DVALUE, D3DVALUE, D3DVALUE, D3DVALUE, D3DVALUE,
                         DWORD) override {
    touch();
    return DS_OK;
  }
  HRESULT SetPosition(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override {
    touch();
    return DS_OK;
  }
  HRESULT SetVelocity(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override {
    touch();
    return DS_OK;
  }
};

// Like the listener, it discards what it is told. Its count is separate from that of the buffer it
// was queried from, so each must be released on its own.
class Buffer3D final : public IDirectSound3DBuffer, public Refs {
 public:
  explicit Buffer3D(Device& d) : Refs(d, false) {}
  HRESULT QueryInterface(REFIID, void**) override {
    touch();
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }
  HRESULT SetConeAngles(DWORD, DWORD, DWORD) override {
    touch();
    return DS_OK;
  }
  HRESULT SetConeOrientation(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override {
    touch();
    return DS_OK;
  }
  HRESULT SetConeOutsideVolume(LONG, DWORD) override {
    touch();
    return DS_OK;
  }
  HRESULT SetMaxDistance(D3DVALUE, DWORD) override {
    touch();
    return DS_OK;
  }
  HRESULT SetMinDistance(D3DVALUE, DWORD) override {
    touch();
    return DS_OK;
  }
  HRESULT SetPosition(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override {
    touch();
    return DS_OK;
  }
  HRESULT SetVelocity(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override {
    touch();
    return DS_OK;
  }
};

class Buffer final : public IDirectSoundBuffer, public Refs {
 public:
  // The primary flag also says who owns the buffer: the host's primary is left out of the
  // provider's live count. The memory starts zeroed.
  Buffer(Device& d, bool primary)
      : Refs(d, primary), primary_(primary), memory_(new uint8_t[kBytes]()) {}
  // Runs once, from Device::retire. Lock refuses a dead buffer before it would use the pointer.
  void drop() override { memory_.reset(); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    touch();
    // The primary buffer yields just a listener and a secondary one just a 3D interface. Each
    // query makes a new object with one reference, which the caller has to release.
    if (primary_ && iid == IID_IDirectSound3DListener) {
      *out = static_cast<IDirectSound3DListener*>(device_.make<Listener>(device_));
      return DS_OK;
    }
    if (!primary_ && iid == IID_IDirectSound3DBuffer) {
      *out = static_cast<IDirectSound3DBuffer*>(device_.make<Buffer3D>(device_));
      return DS_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    touch();
    const HRESULT hr = device_.roll();
    if (hr < 0) return hr;
    // A playing buffer moves on by up to a third of its length between readings.
    uint32_t c = cursor_.load();
    if (playing_.load()) {
      // The step is 0 to 10999 bytes and wraps: from 30000, a step of 5000 lands on 2232. Mixing
      // in the reading number keeps the steps varied even when the cursor returns to an earlier
      // place.
      c = static_cast<uint32_t>((c + mix(c ^ ++readings_) % 11000) % kBytes);
      cursor_.store(c);
    }
    if (play != nullptr) *play = c;
    // The write cursor runs 1024 bytes ahead and wraps like the play cursor.
    if (write != nullptr) *write = (c + 1024) % kBytes;
    return DS_OK;
  }
  HRESULT GetVolume(LPLONG v) override {
    touch();
    if (v) *v = 0;
    return DS_OK;
  }
  HRESULT GetFrequency(LPDWORD f) override {
    touch();
    if (f) *f = 22050;
    return DS_OK;
  }
  HRESULT GetStatus(LPDWORD s) override {
    touch();
    if (s) *s = playing_ ? DSBSTATUS_PLAYING : 0;
    return DS_OK;
  }
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
               DWORD) override {
    touch();
    if (!alive()) return DSERR_GENERIC;  // counted: its memory is gone
    const HRESULT hr = device_.roll();
    if (hr != DS_OK) return hr;
    if (offset >= kBytes || bytes > kBytes || p1 == nullptr || n1 == nullptr)
      return DSERR_INVALIDPARAM;
    // A range past the end is split as in a ring: 5000 bytes at 30000 give 2768 up to the end and
    // 2232 from the start.
    const DWORD first = std::min<DWORD>(bytes, kBytes - offset);
    *p1 = memory_.get() + offset;
    *n1 = first;
    if (p2 != nullptr) *p2 = bytes > first ? memory_.get() : nullptr;
    if (n2 != nullptr) *n2 = bytes - first;
    // Counted after the last check, so a Lock that failed leaves nothing to unlock.
    locks_.fetch_add(1);
    return DS_OK;
  }
  HRESULT Unlock(LPVOID p1, DWORD n1, LPVOID, DWORD) override {
    touch();
    // A lost buffer unlocks nothing: the caller restores it and unlocks again.
    if (device_.roll() == DSERR_BUFFERLOST) return DSERR_BUFFERLOST;
    const auto* p = static_cast<uint8_t*>(p1);
    const uint8_t* m = memory_.get();
    // The pointer tests come first: a range outside the buffer is counted as a fault without using
    // up a lock. A range may end exactly at the buffer's end.
    if (m == nullptr || p < m || p + n1 > m + kBytes || locks_.fetch_sub(1) <= 0)
      device_.faults().bad_unlocks.fetch_add(1);
    return DS_OK;
  }
  HRESULT Play(DWORD, DWORD, DWORD) override {
    touch();
    const HRESULT hr = device_.roll();
    // The state changes on success alone, so after a failed Stop the buffer still plays and its
    // cursor keeps moving.
    if (hr == DS_OK) playing_ = true;
    return hr;
  }
  HRESULT SetCurrentPosition(DWORD position) override {
    touch();
    const HRESULT hr = device_.roll();
    if (hr == DS_OK) cursor_ = position % kBytes;
    return hr;
  }
  HRESULT SetVolume(LONG) override {
    touch();
    return DS_OK;
  }
  HRESULT SetFrequency(DWORD) override {
    touch();
    return DS_OK;
  }
  HRESULT Stop() override {
    touch();
    const HRESULT hr = device_.roll();
    if (hr == DS_OK) playing_ = false;
    return hr;
  }
  HRESULT Restore() override {
    touch();
    return DS_OK;
  }

 private:
  static constexpr uint32_t kBytes = 32768;
  bool primary_;
  std::unique_ptr<uint8_t[]> memory_;
  std::atomic<uint32_t> cursor_{0};
  std::atomic<uint64_t> readings_{0};
  std::atomic<bool> playing_{false};
  std::atomic<int> locks_{0};
};

class DirectSound final : public IDirectSound, public Refs {
 public:
  explicit DirectSound(Device& d) : Refs(d, true) {}
  HRESULT QueryInterface(REFIID, void**) override {
    touch();
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }
  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** out, IUnknown*) override {
    touch();
    if (desc == nullptr || out == nullptr || desc->lpwfxFormat == nullptr)
      return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& f = *desc->lpwfxFormat;
    // As DirectSound does: only 8- or 16-bit mono or stereo PCM at a sane rate.
    if ((f.wBitsPerSample != 8 && f.wBitsPerSample != 16) || f.nSamplesPerSec < 100 ||
        f.nSamplesPerSec > 200000 || f.nChannels != 1)
      return DSERR_BADFORMAT;
    // Rolled after the checks, so bad arguments get their own error whatever the failure rates
    // are.
    const HRESULT hr = device_.roll();
    if (hr < 0) return hr;
    *out = device_.make<Buffer>(device_, false);
    return DS_OK;
  }
  HRESULT SetCooperativeLevel(HWND, DWORD) override {
    touch();
    return DS_OK;
  }
  HRESULT GetSpeakerConfig(LPDWORD c) override {
    touch();
    if (c) *c = 4;
    return DS_OK;
  }
  HRESULT SetSpeakerConfig(DWORD) override {
    touch();
    return DS_OK;
  }
};

}  // namespace

void Refs::touch() {
  if (refs_.load() <= 0) {
    device_.faults().late_calls.fetch_add(1);
    return;
  }
  const uint32_t us = device_.timing().timer_call_us;
  if (us == 0 || !device_.on_timer_thread()) return;
  std::this_thread::sleep_for(std::chrono::microseconds(us));
  if (refs_.load() <= 0) device_.faults().late_calls.fetch_add(1);  // released meanwhile
}

// On a dead object this counts as a late call and still raises the count, so the next Release can
// reach zero a second time; retire copes with that.
ULONG Refs::add_ref() {
  touch();
  return static_cast<ULONG>(refs_.fetch_add(1) + 1);
}

// The atomic subtraction lets a single thread see each drop to zero. A count below zero is
// recorded as an over-release and reported to the caller as 0. The answer comes from a local, so
// the object is not read again once it is retired.
ULONG Refs::release() {
  const int left = refs_.fetch_sub(1) - 1;
  if (left < 0) device_.faults().over_releases.fetch_add(1);
  if (left == 0) device_.retire(this);
  return static_cast<ULONG>(left < 0 ? 0 : left);
}

Device::Device(FailureRates rates, Timing timing) : rates_(rates), timing_(timing) {
  ds_ = static_cast<IDirectSound*>(make<DirectSound>(*this));
  primary_ = static_cast<IDirectSoundBuffer*>(make<Buffer>(*this, true));
}

// Deletes what is still live; the parked shells go with their own container. No lock is taken, so
// calls must have ended.
Device::~Device() {
  for (Refs* o : live_) delete o;
}

void Device::retire(Refs* o) {
  // Declared before the guard and so destroyed after it, when the mutex is free again.
  std::unique_ptr<Refs> oldest;  // freed outside the lock
  std::lock_guard<std::mutex> g(mutex_);
  // An object revived by a late AddRef comes here twice; it is no longer live the second time and
  // must not be parked again.
  if (live_.erase(o) == 0) return;
  if (o->made_by_provider()) alive_by_provider_.fetch_sub(1);
  o->drop();
  parked_.emplace_back(o);
  // With 4096 shells parked, the next one pushes out the oldest.
  if (parked_.size() > kParked) {
    oldest = std::move(parked_.front());
    parked_.pop_front();
  }
}

IDirectSound* Device::direct_sound() { return ds_; }
IDirectSoundBuffer* Device::primary() { return primary_; }

// Lost buffers take the lowest values and failures the next ones: with both rates at 1000, 0 to
// 999 is lost, 1000 to 1999 fails and the rest succeeds. The series of results is fixed, but
// thread timing decides which call gets which.
HRESULT Device::roll() {
  if (rates_.fail_ppm == 0 && rates_.lost_ppm == 0) return DS_OK;
  const uint64_t r = mix(rolls_.fetch_add(1)) % 1000000;
  if (r < rates_.lost_ppm) return DSERR_BUFFERLOST;
  if (r < rates_.lost_ppm + rates_.fail_ppm) return DSERR_GENERIC;
  return DS_OK;
}

}  // namespace stress
