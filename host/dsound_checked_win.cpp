// The DirectSound objects the host hands out, behind checked stand-ins of their
// interfaces: every call is passed on to the real object, except a call on an
// interface whose last reference is gone, which is counted and refused instead of
// reaching freed memory. Released stand-ins are kept for a while (a bounded number)
// so that a late call finds one of them.
#include "host/dsound_checked_win.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {
std::atomic<uint32_t> g_released_calls{0};
std::atomic<uint32_t> g_alive{0};

// What a retired stand-in needs to be freed later.
class Retired {
 public:
  virtual ~Retired() = default;
};

constexpr size_t kKeptRetired = 4096;
std::mutex g_retired_mutex;
std::deque<Retired*>& retired() {
  static auto* list = new std::deque<Retired*>;  // never destroyed: late calls may come at exit
  return *list;
}

void retire(Retired* r) {
  g_alive.fetch_sub(1);
  const std::lock_guard<std::mutex> hold(g_retired_mutex);
  retired().push_back(r);
  if (retired().size() > kKeptRetired) {
    delete retired().front();
    retired().pop_front();
  }
}

void count_released_call(const char* method) {
  // fetch_add returns the value before the addition, so n is this call's own number even when
  // threads collide; calls 1 to 8 are printed, later ones only counted.
  const uint32_t n = g_released_calls.fetch_add(1) + 1;
  if (n <= 8) std::fprintf(stderr, "tol32: %s called on a released DirectSound object\n", method);
}

// The shared part: the real interface and the stand-in's own reference count.
template <class I>
class Checked : public I, public Retired {
 public:
  // Takes over the one reference the caller holds on `real`, which is why refs_ starts at 1 and no
  // AddRef is made here.
  explicit Checked(I* real) : real_(real) { g_alive.fetch_add(1); }

  ULONG STDMETHODCALLTYPE AddRef() override {
    if (!live("AddRef")) return 0;
    refs_.fetch_add(1);
    // The result is the real object's count, which can differ from refs_ when others hold
    // references to it.
    return real_->AddRef();
  }
  ULONG STDMETHODCALLTYPE Release() override {
    if (!live("Release")) return 0;
    // If this gives back the last real reference, real_ points to a freed object from here on, and
    // only the zero in refs_ keeps later calls from using it.
    const ULONG left = real_->Release();
    // fetch_sub returns the old count. After one AddRef refs_ is 2: the first Release sees 2 and
    // retires nothing, the second sees 1 and retires, a third is stopped by live() and returns 0.
    if (refs_.fetch_sub(1) == 1) retire(this);
    return left;
  }

  // The real interface behind `p` when it is one of these stand-ins, else `p`.
  static I* real_of(I* p) {
    if (p == nullptr || *reinterpret_cast<void**>(p) != vtable_.load()) return p;
    return static_cast<Checked*>(p)->real_;
  }

 protected:
  bool live(const char* method) {
    // Recorded here and not in the constructor, because while Checked is being constructed the
    // object does not yet carry the final class's vtable. Each Checked<I> has one final class, so
    // repeated stores write the same value.
    vtable_.store(*reinterpret_cast<void**>(static_cast<I*>(this)));
    if (refs_.load() > 0) return true;
    count_released_call(method);
    return false;
  }
  I* real_;

 private:
  std::atomic<long> refs_{1};
  static inline std::atomic<void*> vtable_{nullptr};  // of the final stand-in class
};

// `params` and `args` are parenthesised lists, pasted in as the signature and the call. A refused
// call returns before any output parameter is written, so its caller has to look at the HRESULT.
#define KEV_CHECKED(method, params, args)            \
  HRESULT STDMETHODCALLTYPE method params override { \
    if (!live(#method)) return DSERR_INVALIDCALL;    \
    return real_->method args;                       \
  }

// Declared ahead because Queried calls it, while its body needs the four classes derived from
// Queried.
void wrap_interface(REFIID riid, void* real, void** out);

// QueryInterface for every stand-in: each interface it returns gets a stand-in of its
// own, with its own count (DirectSound counts references per interface).
template <class I>
class Queried : public Checked<I> {
 public:
  using Checked<I>::Checked;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!this->live("QueryInterface")) return DSERR_INVALIDCALL;
    if (out == nullptr) return E_POINTER;
    void* got = nullptr;
    const HRESULT hr = this->real_->QueryInterface(riid, &got);
    if (FAILED(hr) || got == nullptr) {
      *out = got;
      return hr;
    }
    wrap_interface(riid, got, out);
    return hr;
  }
};

class CheckedBuffer final : public Queried<IDirectSoundBuffer> {
 public:
  using Queried::Queried;
  // The one method here that takes another interface; it goes through real_direct_sound() because
  // CheckedDirectSound is defined only further down.
  KEV_CHECKED(Initialize, (LPDIRECTSOUND lpDirectSound, LPCDSBUFFERDESC lpcDSBufferDesc),
              (host::real_direct_sound(lpDirectSound), lpcDSBufferDesc))
  KEV_CHECKED(GetCaps, (LPDSBCAPS lpDSBufferCaps), (lpDSBufferCaps))
  KEV_CHECKED(GetCurrentPosition, (LPDWORD lpdwCurrentPlayCursor, LPDWORD lpdwCurrentWriteCursor),
              (lpdwCurrentPlayCursor, lpdwCurrentWriteCursor))
  KEV_CHECKED(GetFormat,
              (LPWAVEFORMATEX lpwfxFormat, DWORD dwSizeAllocated, LPDWORD lpdwSizeWritten),
              (lpwfxFormat, dwSizeAllocated, lpdwSizeWritten))
  KEV_CHECKED(GetVolume, (LPLONG lplVolume), (lplVolume))
  KEV_CHECKED(GetPan, (LPLONG lplpan), (lplpan))
  KEV_CHECKED(GetFrequency, (LPDWORD lpdwFrequency), (lpdwFrequency))
  KEV_CHECKED(GetStatus, (LPDWORD lpdwStatus), (lpdwStatus))
  KEV_CHECKED(Lock,
              (DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1, LPDWORD pdwAudioBytes1,
               LPVOID* ppvAudioPtr2, LPDWORD pdwAudioBytes2, DWORD dwFlags),
              (dwOffset, dwBytes, ppvAudioPtr1, pdwAudioBytes1, ppvAudioPtr2, pdwAudioBytes2,
               dwFlags))
  KEV_CHECKED(Play, (DWORD dwReserved1, DWORD dwReserved2, DWORD dwFlags),
              (dwReserved1, dwReserved2, dwFlags))
  KEV_CHECKED(SetCurrentPosition, (DWORD dwNewPosition), (dwNewPosition))
  KEV_CHECKED(SetFormat, (LPCWAVEFORMATEX lpcfxFormat), (lpcfxFormat))
  KEV_CHECKED(SetVolume, (LONG lVolume), (lVolume))
  KEV_CHECKED(SetPan, (LONG lPan), (lPan))
  KEV_CHECKED(SetFrequency, (DWORD dwFrequency), (dwFrequency))
  KEV_CHECKED(Stop, (), ())
  KEV_CHECKED(Unlock,
              (LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2, DWORD dwAudioPtr2),
              (pvAudioPtr1, dwAudioBytes1, pvAudioPtr2, dwAudioPtr2))
  KEV_CHECKED(Restore, (), ())
};

class Checked3DBuffer final : public Queried<IDirectSound3DBuffer> {
 public:
  using Queried::Queried;
  KEV_CHECKED(GetAllParameters, (LPDS3DBUFFER lpDs3dBuffer), (lpDs3dBuffer))
  KEV_CHECKED(GetConeAngles, (LPDWORD lpdwInsideConeAngle, LPDWORD lpdwOutsideConeAngle),
              (lpdwInsideConeAngle, lpdwOutsideConeAngle))
  KEV_CHECKED(GetConeOrientation, (LPD3DVECTOR lpvOrientation), (lpvOrientation))
  KEV_CHECKED(GetConeOutsideVolume, (LPLONG lplConeOutsideVolume), (lplConeOutsideVolume))
  KEV_CHECKED(GetMaxDistance, (LPD3DVALUE lpflMaxDistance), (lpflMaxDistance))
  KEV_CHECKED(GetMinDistance, (LPD3DVALUE lpflMinDistance), (lpflMinDistance))
  KEV_CHECKED(GetMode, (LPDWORD lpwdMode), (lpwdMode))
  KEV_CHECKED(GetPosition, (LPD3DVECTOR lpvPosition), (lpvPosition))
  KEV_CHECKED(GetVelocity, (LPD3DVECTOR lpvVelocity), (lpvVelocity))
  KEV_CHECKED(SetAllParameters, (LPCDS3DBUFFER lpcDs3dBuffer, DWORD dwApply),
              (lpcDs3dBuffer, dwApply))
  KEV_CHECKED(SetConeAngles, (DWORD dwInsideConeAngle, DWORD dwOutsideConeAngle, DWORD dwApply),
              (dwInsideConeAngle, dwOutsideConeAngle, dwApply))
  KEV_CHECKED(SetConeOrientation, (D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply),
              (x, y, z, dwApply))
  KEV_CHECKED(SetConeOutsideVolume, (LONG lConeOutsideVolume, DWORD dwApply),
              (lConeOutsideVolume, dwApply))
  KEV_CHECKED(SetMaxDistance, (D3DVALUE flMaxDistance, DWORD dwApply), (flMaxDistance, dwApply))
  KEV_CHECKED(SetMinDistance, (D3DVALUE flMinDistance, DWORD dwApply), (flMinDistance, dwApply))
  KEV_CHECKED(SetMode, (DWORD dwMode, DWORD dwApply), (dwMode, dwApply))
  KEV_CHECKED(SetPosition, (D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply), (x, y, z, dwApply))
  KEV_CHECKED(SetVelocity, (D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply), (x, y, z, dwApply))
};

// No method listed here takes or returns an interface, so the macro covers them all.
class CheckedListener final : public Queried<IDirectSound3DListener> {
 public:
  using Queried::Queried;
  KEV_CHECKED(GetAllParameters, (LPDS3DLISTENER lpListener), (lpListener))
  KEV_CHECKED(GetDistanceFactor, (LPD3DVALUE lpflDistanceFactor), (lpflDistanceFactor))
  KEV_CHECKED(GetDopplerFactor, (LPD3DVALUE lpflDopplerFactor), (lpflDopplerFactor))
  KEV_CHECKED(GetOrientation, (LPD3DVECTOR lpvOrientFront, LPD3DVECTOR lpvOrientTop),
              (lpvOrientFront, lpvOrientTop))
  KEV_CHECKED(GetPosition, (LPD3DVECTOR lpvPosition), (lpvPosition))
  KEV_CHECKED(GetRolloffFactor, (LPD3DVALUE lpflRolloffFactor), (lpflRolloffFactor))
  KEV_CHECKED(GetVelocity, (LPD3DVECTOR lpvVelocity), (lpvVelocity))
  KEV_CHECKED(SetAllParameters, (LPCDS3DLISTENER lpcListener, DWORD dwApply),
              (lpcListener, dwApply))
  KEV_CHECKED(SetDistanceFactor, (D3DVALUE flDistanceFactor, DWORD dwApply),
              (flDistanceFactor, dwApply))
  KEV_CHECKED(SetDopplerFactor, (D3DVALUE flDopplerFactor, DWORD dwApply),
              (flDopplerFactor, dwApply))
  KEV_CHECKED(SetOrientation,
              (D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop, D3DVALUE yTop,
               D3DVALUE zTop, DWORD dwApply),
              (xFront, yFront, zFront, xTop, yTop, zTop, dwApply))
  KEV_CHECKED(SetPosition, (D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply), (x, y, z, dwApply))
  KEV_CHECKED(SetRolloffFactor, (D3DVALUE flRolloffFactor, DWORD dwApply),
              (flRolloffFactor, dwApply))
  KEV_CHECKED(SetVelocity, (D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply), (x, y, z, dwApply))
  KEV_CHECKED(CommitDeferredSettings, (), ())
};

// The two methods that produce buffers are written out, because their result must be wrapped
// before the caller sees it.
class CheckedDirectSound final : public Queried<IDirectSound> {
 public:
  using Queried::Queried;
  HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, LPLPDIRECTSOUNDBUFFER out,
                                              IUnknown* outer) override {
    if (!live("CreateSoundBuffer")) return DSERR_INVALIDCALL;
    const HRESULT hr = real_->CreateSoundBuffer(desc, out, outer);
    if (SUCCEEDED(hr) && out != nullptr && *out != nullptr) *out = host::checked_buffer(*out);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                                 LPLPDIRECTSOUNDBUFFER out) override {
    if (!live("DuplicateSoundBuffer")) return DSERR_INVALIDCALL;
    const HRESULT hr = real_->DuplicateSoundBuffer(CheckedBuffer::real_of(original), out);
    if (SUCCEEDED(hr) && out != nullptr && *out != nullptr) *out = host::checked_buffer(*out);
    return hr;
  }
  KEV_CHECKED(GetCaps, (LPDSCAPS lpDSCaps), (lpDSCaps))
  KEV_CHECKED(SetCooperativeLevel, (HWND hwnd, DWORD dwLevel), (hwnd, dwLevel))
  KEV_CHECKED(Compact, (), ())
  KEV_CHECKED(GetSpeakerConfig, (LPDWORD lpdwSpeakerConfig), (lpdwSpeakerConfig))
  KEV_CHECKED(SetSpeakerConfig, (DWORD dwSpeakerConfig), (dwSpeakerConfig))
  KEV_CHECKED(Initialize, (LPCGUID lpcGuid), (lpcGuid))
};

#undef KEV_CHECKED

// A stand-in for an interface a query returned; other interfaces (IUnknown, the
// later versions) are handed on as they are.
void wrap_interface(REFIID riid, void* real, void** out) {
  if (riid == IID_IDirectSoundBuffer)
    *out =
        static_cast<IDirectSoundBuffer*>(new CheckedBuffer(static_cast<IDirectSoundBuffer*>(real)));
  else if (riid == IID_IDirectSound3DBuffer)
    *out = static_cast<IDirectSound3DBuffer*>(
        new Checked3DBuffer(static_cast<IDirectSound3DBuffer*>(real)));
  else if (riid == IID_IDirectSound3DListener)
    *out = static_cast<IDirectSound3DListener*>(
        new CheckedListener(static_cast<IDirectSound3DListener*>(real)));
  else if (riid == IID_IDirectSound)
    *out = static_cast<IDirectSound*>(new CheckedDirectSound(static_cast<IDirectSound*>(real)));
  else
    *out = real;
}
}  // namespace

// Null stays null, so the result can be tested like the real pointer.
IDirectSound* host::checked_direct_sound(IDirectSound* real) {
  return real != nullptr ? new CheckedDirectSound(real) : nullptr;
}

IDirectSoundBuffer* host::checked_buffer(IDirectSoundBuffer* real) {
  return real != nullptr ? new CheckedBuffer(real) : nullptr;
}

IDirectSound* host::real_direct_sound(IDirectSound* ds) { return CheckedDirectSound::real_of(ds); }

host::DirectSoundChecks host::direct_sound_checks() {
  // Two separate loads: with other threads at work the pair is not a snapshot of one moment.
  return {g_released_calls.load(), g_alive.load()};
}
