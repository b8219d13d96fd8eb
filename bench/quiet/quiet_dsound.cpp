// The DirectSound side of the quiet doubles: one device, its primary buffer (also
// the listener) and a fixed pool of secondary buffers (each also its own 3D
// interface), every method a few stores at most.
#include <atomic>
#include <cstring>

#include "bench/quiet/quiet_doubles.h"

namespace {
// Each pool buffer has this size, whatever the description passed to CreateSoundBuffer asks for,
// and Lock checks its range against it.
constexpr DWORD kRingBytes = 32768;
// One cursor shared by the whole pool. It is handed on as set, without wrapping or a range check,
// so the caller keeps it below kRingBytes.
std::atomic<DWORD> g_cursor{0};

// One reference count serves both interfaces and also marks the slot as taken, so a slot returns
// to the pool only when the last reference of either kind is released. Creation gives 1, asking
// for the 3D interface gives 2, and two releases bring it back to 0.
class Buffer final : public IDirectSoundBuffer, public IDirectSound3DBuffer {
 public:
  std::atomic<int> refs{0};                   // 0: free in the pool
  alignas(64) uint8_t ring[kRingBytes] = {};  // a device buffer is aligned

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return DSERR_INVALIDPARAM;
    if (riid == IID_IDirectSound3DBuffer) {
      // This reference belongs to the caller. The cast below selects the second base, which lies
      // at another address in the object; storing plain `this` in the void pointer would hand out
      // the wrong method table.
      refs.fetch_add(1);
      *object = static_cast<IDirectSound3DBuffer*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(refs.fetch_add(1) + 1); }
  // Reaching 0 destroys nothing: the storage is static, and the old bytes stay until
  // CreateSoundBuffer claims the slot again. Releases must balance, because a count below 0 no
  // longer matches the 0 that marks a free slot.
  ULONG Release() override { return static_cast<ULONG>(refs.fetch_sub(1) - 1); }
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    const DWORD cursor = g_cursor.load(std::memory_order_relaxed);
    if (play != nullptr) *play = cursor;
    if (write != nullptr) *write = cursor;
    return DS_OK;
  }
  HRESULT GetVolume(LPLONG volume) override {
    *volume = 0;
    return DS_OK;
  }
  HRESULT GetFrequency(LPDWORD frequency) override {
    *frequency = 22050;
    return DS_OK;
  }
  // The status stays 0 even after Play, so neither the playing flag nor the buffer-lost flag is
  // ever reported.
  HRESULT GetStatus(LPDWORD status) override {
    *status = 0;
    return DS_OK;
  }
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* ptr1, LPDWORD bytes1, LPVOID* ptr2,
               LPDWORD bytes2, DWORD) override {
    // Comparing with the space left avoids the 32-bit wrap that offset + bytes could have. At
    // offset 16384, 16384 bytes pass and 16385 are refused. A range past the end is not split
    // round the ring, which is why the second part below is empty.
    if (offset >= kRingBytes || bytes > kRingBytes - offset) return DSERR_INVALIDPARAM;
    *ptr1 = ring + offset;
    *bytes1 = bytes;
    if (ptr2 != nullptr) *ptr2 = nullptr;
    if (bytes2 != nullptr) *bytes2 = 0;
    return DS_OK;
  }
  HRESULT Play(DWORD, DWORD, DWORD) override { return DS_OK; }
  HRESULT SetCurrentPosition(DWORD) override { return DS_OK; }
  HRESULT SetVolume(LONG) override { return DS_OK; }
  HRESULT SetFrequency(DWORD) override { return DS_OK; }
  HRESULT Stop() override { return DS_OK; }
  // Nothing to copy back: Lock gave out the ring itself, so writes are there for buffer_bytes
  // without waiting for this call.
  HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DS_OK; }
  HRESULT Restore() override { return DS_OK; }
  HRESULT SetConeAngles(DWORD, DWORD, DWORD) override { return DS_OK; }
  HRESULT SetConeOrientation(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override { return DS_OK; }
  HRESULT SetConeOutsideVolume(LONG, DWORD) override { return DS_OK; }
  HRESULT SetMaxDistance(D3DVALUE, DWORD) override { return DS_OK; }
  HRESULT SetMinDistance(D3DVALUE, DWORD) override { return DS_OK; }
  HRESULT SetPosition(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override { return DS_OK; }
  HRESULT SetVelocity(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override { return DS_OK; }
};
Buffer g_buffers[quiet::kQuietBuffers];

class Listener final : public IDirectSound3DListener {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The listener is static and uncounted. The fixed answers here and in Release never reach 0, so
  // a caller never sees its last reference go.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CommitDeferredSettings() override { return DS_OK; }
  HRESULT SetOrientation(D3DVALUE, D3DVALUE, D3DVALUE, D3DVALUE, D3DVALUE, D3DVALUE,
                         DWORD) override {
    return DS_OK;
  }
  HRESULT SetPosition(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override { return DS_OK; }
  HRESULT SetVelocity(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override { return DS_OK; }
};
Listener g_listener;

// The host's primary buffer: only its listener interface is asked for.
class Primary final : public IDirectSoundBuffer {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IDirectSound3DListener) {
      *object = static_cast<IDirectSound3DListener*>(&g_listener);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetCurrentPosition(LPDWORD, LPDWORD) override { return DS_OK; }
  HRESULT GetVolume(LPLONG) override { return DS_OK; }
  HRESULT GetFrequency(LPDWORD) override { return DS_OK; }
  HRESULT GetStatus(LPDWORD) override { return DS_OK; }
  // The primary buffer has no memory to offer. The out values are left unwritten, so they mean
  // nothing after this result.
  HRESULT Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override {
    return DSERR_INVALIDCALL;
  }
  HRESULT Play(DWORD, DWORD, DWORD) override { return DS_OK; }
  HRESULT SetCurrentPosition(DWORD) override { return DS_OK; }
  HRESULT SetVolume(LONG) override { return DS_OK; }
  HRESULT SetFrequency(DWORD) override { return DS_OK; }
  HRESULT Stop() override { return DS_OK; }
  HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DS_OK; }
  HRESULT Restore() override { return DS_OK; }
};
Primary g_primary;

class Device final : public IDirectSound {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC, IDirectSoundBuffer** buffer, IUnknown*) override {
    for (Buffer& b : g_buffers) {
      // Set afresh for each slot, because a failed exchange overwrites it with the count it found,
      // and the next comparison would then no longer look for 0.
      int free = 0;
      // Test and claim are one atomic step, so two threads cannot get the same slot. The 1 stored
      // is the caller's first reference.
      if (b.refs.compare_exchange_strong(free, 1)) {
        // A reused slot still holds its last owner's bytes; clearing them makes each new buffer
        // start silent.
        std::memset(b.ring, 0, sizeof b.ring);
        *buffer = &b;
        return DS_OK;
      }
    }
    *buffer = nullptr;
    // Reached when all kQuietBuffers slots are held, so one more creation fails until a buffer is
    // fully released.
    return DSERR_OUTOFMEMORY;
  }
  HRESULT SetCooperativeLevel(HWND, DWORD) override { return DS_OK; }
  HRESULT GetSpeakerConfig(LPDWORD config) override {
    *config = DSSPEAKER_STEREO;
    return DS_OK;
  }
  HRESULT SetSpeakerConfig(DWORD) override { return DS_OK; }
};
Device g_device;
}  // namespace

namespace quiet {
IDirectSound* device_object() { return &g_device; }
IDirectSoundBuffer* primary_object() { return &g_primary; }

void set_cursor(DWORD play) { g_cursor = play; }

int buffer_count() {
  int n = 0;
  for (const Buffer& b : g_buffers) n += b.refs > 0 ? 1 : 0;
  return n;
}

// The index counts live buffers in pool order, not in order of creation: with slots 0 and 2 live,
// index 1 is slot 2. Releasing a lower slot therefore shifts the indexes after it.
const uint8_t* buffer_bytes(int index) {
  for (const Buffer& b : g_buffers) {
    // The order of the tests matters: index goes down only for a live buffer, so free slots are
    // not counted.
    if (b.refs > 0 && index-- == 0) return b.ring;
  }
  return nullptr;
}
}  // namespace quiet
