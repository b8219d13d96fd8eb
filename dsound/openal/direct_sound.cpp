// IDirectSound on the renderer: buffer creation with DirectSound's checks, and the
// speaker configuration.
#include <cstring>
#include <new>

#include "dsound/openal/engine.h"

namespace dsal {
namespace {
// Creates the primary and secondary buffers of one device and passes speaker settings to its
// engine. CreateSoundBuffer() clears the result first and fills it only on success, so a caller
// that passes a valid pointer gets null with every error. After the checks common to both kinds,
// the primary branch works on the engine's shared pointer under the AL lock, while each secondary
// buffer is a new object with its own share of the engine.
constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000,
                             {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidDirectSound = {0x279AFA83, 0x4981, 0x11CE,
                                 {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

// What DirectSound accepts for a secondary buffer's format; 3D buffers are mono.
HRESULT check_format(const WAVEFORMATEX& f, DWORD flags) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return DSERR_BADFORMAT;
  if (f.nChannels != 1 && f.nChannels != 2) return DSERR_BADFORMAT;
  if ((flags & DSBCAPS_CTRL3D) != 0 && f.nChannels != 1) return DSERR_INVALIDPARAM;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return DSERR_BADFORMAT;
  if (f.nSamplesPerSec < kFrequencyMin || f.nSamplesPerSec > kFrequencyMax)
    return DSERR_BADFORMAT;
  // 16-bit stereo gives 2 * 16 / 8 = 4 bytes a frame, so 44100 Hz must state 176400 bytes a
  // second.
  const DWORD block = f.nChannels * f.wBitsPerSample / 8u;
  if (f.nBlockAlign != block || f.nAvgBytesPerSec != f.nSamplesPerSec * block)
    return DSERR_BADFORMAT;
  return DS_OK;
}
}  // namespace

HRESULT DirectSoundObject::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return DSERR_INVALIDPARAM;
  *object = nullptr;
  if (riid == kIidUnknown || riid == kIidDirectSound) {
    AddRef();
    *object = static_cast<IDirectSound*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG DirectSoundObject::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG DirectSoundObject::Release() {
  const ULONG left = refs_.fetch_sub(1) - 1;
  // Buffers hold their own shared_ptr, so the engine can outlive this object. ~Engine takes the AL
  // mutex, which is not recursive: the last reference must not be dropped under an AlLock.
  if (left == 0) delete this;
  return left;
}

HRESULT DirectSoundObject::CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer,
                                             IUnknown* outer) {
  if (buffer == nullptr) return DSERR_INVALIDPARAM;
  *buffer = nullptr;
  if (outer != nullptr) return kErrNoAggregation;
  if (desc == nullptr || (desc->dwSize != kBufferDescSize && desc->dwSize != kBufferDescSizeWith3D))
    return DSERR_INVALIDPARAM;
  const DWORD flags = desc->dwFlags;
  if ((flags & DSBCAPS_LOCHARDWARE) != 0 && (flags & DSBCAPS_LOCSOFTWARE) != 0)
    return DSERR_INVALIDPARAM;

  if ((flags & DSBCAPS_PRIMARYBUFFER) != 0) {
    if (desc->dwBufferBytes != 0 || desc->lpwfxFormat != nullptr) return DSERR_INVALIDPARAM;
    if ((flags & (DSBCAPS_CTRLFREQUENCY | DSBCAPS_MUTE3DATMAXDISTANCE)) != 0)
      return DSERR_INVALIDPARAM;
    // Held across the test and the creation, so two threads cannot both find no primary and make
    // one each.
    const AlLock hold(*engine_);
    // One primary object per device; asking again gives it with one more reference.
    if (engine_->primary != nullptr) {
      // The existing object keeps the flags it was created with; those of this call are not
      // applied.
      engine_->primary->add_ref_locked();
    } else {
      engine_->primary = new (std::nothrow) PrimaryBuffer(engine_, flags);
      if (engine_->primary == nullptr) return DSERR_OUTOFMEMORY;
    }
    *buffer = engine_->primary;
    return DS_OK;
  }

  if (desc->lpwfxFormat == nullptr) return DSERR_INVALIDPARAM;
  // The minimum of 4 is also the largest block (16-bit stereo), so rounding down below cannot
  // reach zero.
  if (desc->dwBufferBytes < kBufferBytesMin || desc->dwBufferBytes > kBufferBytesMax)
    return DSERR_INVALIDPARAM;
  if ((flags & DSBCAPS_CTRL3D) != 0 && (flags & DSBCAPS_CTRLPAN) != 0) return DSERR_INVALIDPARAM;
  if ((flags & DSBCAPS_MUTE3DATMAXDISTANCE) != 0 && (flags & DSBCAPS_CTRL3D) == 0)
    return DSERR_INVALIDPARAM;
  WAVEFORMATEX format;
  std::memcpy(&format, desc->lpwfxFormat, sizeof format);
  if (const HRESULT r = check_format(format, flags); r != DS_OK) return r;
  // The ring holds whole frames, as DirectSound rounds a size down to the block.
  const DWORD bytes = desc->dwBufferBytes - desc->dwBufferBytes % format.nBlockAlign;

  auto* b = new (std::nothrow) SecondaryBuffer(engine_, flags, format, bytes);
  if (b == nullptr) return DSERR_OUTOFMEMORY;
  if (!b->create()) {
    // Gives up the reference the object was born with; `*buffer` is still null.
    b->Release();
    return DSERR_GENERIC;
  }
  *buffer = b;
  return DS_OK;
}

HRESULT DirectSoundObject::SetCooperativeLevel(HWND, DWORD level) {
  // The level is checked but not stored, so it has no effect on later calls.
  return level >= DSSCL_NORMAL && level <= 3 ? DS_OK : DSERR_INVALIDPARAM;
}

HRESULT DirectSoundObject::GetSpeakerConfig(LPDWORD config) {
  if (config == nullptr) return DSERR_INVALIDPARAM;
  const AlLock hold(*engine_);
  *config = engine_->speaker_config;
  return DS_OK;
}

HRESULT DirectSoundObject::SetSpeakerConfig(DWORD config) {
  const AlLock hold(*engine_);
  // Only the low byte selects the speakers, but the whole value is stored and returned by
  // GetSpeakerConfig(). The lock is needed because this may reset the device and choose the
  // placement anew.
  return apply_speaker_config(*engine_, config);
}

}  // namespace dsal
