// The primary buffer on the renderer: the device's output as a whole. Its volume is
// the listener's gain; its memory is the renderer's and cannot be locked.
#include "dsound/openal/engine.h"

namespace dsal {
namespace {
constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000,
                             {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidDirectSoundBuffer = {0x279AFA85, 0x4981, 0x11CE,
                                       {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
}  // namespace

// Release has already cleared the engine's pointer by the time it deletes, and another primary
// buffer may have been registered since, so the pointer is cleared only if it still names this
// object.
PrimaryBuffer::~PrimaryBuffer() {
  const AlLock hold(*engine_);
  if (engine_->primary == this) engine_->primary = nullptr;
}

// Each success adds a reference that the caller must release. The buffer and the listener share
// one count, so either pointer keeps both alive. On failure `*object` is left null.
HRESULT PrimaryBuffer::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return DSERR_INVALIDPARAM;
  *object = nullptr;
  if (riid == kIidUnknown || riid == kIidDirectSoundBuffer) {
    AddRef();
    *object = static_cast<IDirectSoundBuffer*>(this);
    return S_OK;
  }
  // The listener is offered only when the buffer was created with 3D control; otherwise the
  // request ends in E_NOINTERFACE.
  if (riid == IID_IDirectSound3DListener && (flags_ & DSBCAPS_CTRL3D) != 0) {
    AddRef();
    *object = static_cast<IDirectSound3DListener*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG PrimaryBuffer::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG PrimaryBuffer::Release() {
  // The engine may hand this object out again while the count drops: decide under
  // the AL lock so a new reference and the last release never cross.
  bool last = false;
  ULONG left = 0;
  {
    const AlLock hold(*engine_);
    left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
      last = true;
      engine_->primary = nullptr;
    }
  }
  // Deleted after the lock's scope has closed, because the destructor takes the same lock itself.
  // `left` is a local, so returning it touches nothing of the freed object.
  if (last) delete this;
  return left;
}

// Both cursors read 0 whether playing or not, and either pointer may be null.
HRESULT PrimaryBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
  if (play != nullptr) *play = 0;
  if (write != nullptr) *write = 0;
  return DS_OK;
}

HRESULT PrimaryBuffer::GetVolume(LPLONG volume) {
  if (volume == nullptr) return DSERR_INVALIDPARAM;
  if ((flags_ & DSBCAPS_CTRLVOLUME) == 0) return kErrControlUnavail;
  const AlLock hold(*engine_);
  *volume = volume_;
  return DS_OK;
}

HRESULT PrimaryBuffer::GetFrequency(LPDWORD frequency) {
  if (frequency == nullptr) return DSERR_INVALIDPARAM;
  return kErrControlUnavail;
}

HRESULT PrimaryBuffer::GetStatus(LPDWORD status) {
  if (status == nullptr) return DSERR_INVALIDPARAM;
  // Looping is reported with playing because Play refuses a call without DSBPLAY_LOOPING.
  const AlLock hold(*engine_);
  *status = playing_ ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
  return DS_OK;
}

HRESULT PrimaryBuffer::Lock(DWORD, DWORD, LPVOID* ptr1, LPDWORD bytes1, LPVOID* ptr2,
                            LPDWORD bytes2, DWORD) {
  // The outputs are cleared before the refusal, so a caller that ignores the error finds null
  // regions of 0 bytes.
  if (ptr1 != nullptr) *ptr1 = nullptr;
  if (bytes1 != nullptr) *bytes1 = 0;
  if (ptr2 != nullptr) *ptr2 = nullptr;
  if (bytes2 != nullptr) *bytes2 = 0;
  return kErrPrioLevelNeeded;
}

HRESULT PrimaryBuffer::Play(DWORD, DWORD priority, DWORD flags) {
  if (priority != 0 || (flags & DSBPLAY_LOOPING) == 0) return DSERR_INVALIDPARAM;
  const AlLock hold(*engine_);
  // Only the flag that GetStatus reads changes; no source is started here, and Stop likewise
  // silences none.
  playing_ = true;
  return DS_OK;
}

HRESULT PrimaryBuffer::SetCurrentPosition(DWORD) { return DSERR_INVALIDCALL; }

// Volume is in hundredths of a decibel: -2000 is 20 dB down, an amplitude gain of 0.1.
HRESULT PrimaryBuffer::SetVolume(LONG volume) {
  if ((flags_ & DSBCAPS_CTRLVOLUME) == 0) return kErrControlUnavail;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  const AlLock hold(*engine_);
  volume_ = volume;
  // Listener gain belongs to one AL context, so each mix is made current in turn; a mix left out
  // would keep playing at the old volume.
  for (int i = 0; i < engine_->mix_count; ++i) {
    use_mix(*engine_, i);
    alListenerf(AL_GAIN, db100_to_gain(volume));
  }
  return DS_OK;
}

HRESULT PrimaryBuffer::SetFrequency(DWORD) { return kErrControlUnavail; }

HRESULT PrimaryBuffer::Stop() {
  const AlLock hold(*engine_);
  playing_ = false;
  return DS_OK;
}

// Lock never hands out a region, so there is none to give back.
HRESULT PrimaryBuffer::Unlock(LPVOID, DWORD, LPVOID, DWORD) { return DSERR_INVALIDCALL; }

HRESULT PrimaryBuffer::Restore() { return DS_OK; }

}  // namespace dsal
