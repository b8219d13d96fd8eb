// IDirectSoundBuffer for secondary buffers on the renderer.
//
// The ring is one AL buffer whose storage stays mapped (AL_SOFTX_map_buffer), played
// by one looping source: Lock hands out pointers into the very memory the mixer
// reads and the play cursor is the source's sample offset. A queue of small buffers
// fed by a pump was measured against it (bench/ring_strategy.cpp): both cursors were
// exact on a loopback device, the mapped ring cost about 10% less per render block,
// and the queue also needs a pump thread in real time, a copy per chunk, a stop-
// unqueue-refill to reposition, and stops the source when it starves. So: the ring.
#include <algorithm>
#include <cstring>

#include "dsound/openal/engine.h"

namespace dsal {
namespace {
constexpr ALbitfield kMapRead = 0x1;
constexpr ALbitfield kMapWrite = 0x2;
constexpr ALbitfield kMapPersistent = 0x4;
constexpr IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidDirectSoundBuffer = {
    0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
constexpr DWORD kWriteLeadMs = 10;  // how far ahead of the play cursor writing is unsafe
// A client's stream service period (50 ms) and a margin of 10 ms.
constexpr double kServiceMarginS = 0.06;

ALenum al_format(const WAVEFORMATEX& f) {
  if (f.nChannels == 1) return f.wBitsPerSample == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
  return f.wBitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
}
}  // namespace

SecondaryBuffer::SecondaryBuffer(std::shared_ptr<Engine> engine, DWORD flags,
                                 const WAVEFORMATEX& format, DWORD bytes)
    : engine_(std::move(engine)), flags_(flags), format_(format), bytes_(bytes) {}

bool SecondaryBuffer::create() {
  Engine& e = *engine_;
  const AlLock hold(e);
  // A 3D voice has a source on every speaker pair of a layout (playing on those the
  // law gives it a gain on), anything else one on the front pair.
  if (e.layout != nullptr && has_3d()) {
    first_mix_ = e.layout->first_3d;
    mix_count_ = e.layout->count - e.layout->first_3d;
  }
  // A new buffer holds silence: 0x80 for unsigned 8-bit, 0 for 16-bit.
  std::vector<uint8_t> silence(bytes_, format_.wBitsPerSample == 8 ? 0x80 : 0x00);
  const ALbitfield access = kMapRead | kMapWrite | kMapPersistent;
  for (int i = 0; i < mix_count_; ++i) {
    MixVoice& m = voices_[i];
    use_mix(e, first_mix_ + i);
    alGetError();
    alGenSources(1, &m.source);
    if (alGetError() != AL_NO_ERROR) {
      m.source = 0;
      return false;
    }
    alGenBuffers(1, &m.buffer);
    if (alGetError() != AL_NO_ERROR) {
      m.buffer = 0;
      return false;
    }
    e.fns.storage(m.buffer, al_format(format_), silence.data(), static_cast<ALsizei>(bytes_),
                  static_cast<ALsizei>(format_.nSamplesPerSec), access);
    if (alGetError() != AL_NO_ERROR) return false;
    m.ring = static_cast<uint8_t*>(e.fns.map(m.buffer, 0, static_cast<ALsizei>(bytes_), access));
    if (m.ring == nullptr || alGetError() != AL_NO_ERROR) {
      m.ring = nullptr;
      return false;
    }
    alSourcei(m.source, AL_BUFFER, static_cast<ALint>(m.buffer));
    alSourcei(m.source, AL_LOOPING, AL_FALSE);
    if (!has_3d()) {
      // A buffer without 3D control plays where the listener is.
      alSourcei(m.source, AL_SOURCE_RELATIVE, AL_TRUE);
      alSource3f(m.source, AL_POSITION, 0, 0, 0);
      alSourcef(m.source, AL_ROLLOFF_FACTOR, 0);
    }
  }
  ring_ = voices_[0].ring;
  voices_[0].on = true;
  e.buffers.push_back(this);
  if (has_3d()) set_placement();
  update_gain();
  bool ok = true;
  every_source([&](ALuint, int) { ok = ok && alGetError() == AL_NO_ERROR; });
  return ok;
}

SecondaryBuffer::~SecondaryBuffer() {
  Engine& e = *engine_;
  const AlLock hold(e);
  for (auto it = e.buffers.begin(); it != e.buffers.end(); ++it) {
    if (*it == this) {
      e.buffers.erase(it);
      break;
    }
  }
  for (int i = 0; i < mix_count_; ++i) {
    MixVoice& m = voices_[i];
    use_mix(e, first_mix_ + i);
    if (m.source != 0) {
      alSourceStop(m.source);
      alSourcei(m.source, AL_BUFFER, 0);
      alDeleteSources(1, &m.source);
    }
    if (m.buffer != 0) {
      if (m.ring != nullptr) e.fns.unmap(m.buffer);
      alDeleteBuffers(1, &m.buffer);
    }
  }
}

HRESULT SecondaryBuffer::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return DSERR_INVALIDPARAM;
  *object = nullptr;
  if (riid == kIidUnknown || riid == kIidDirectSoundBuffer) {
    AddRef();
    *object = static_cast<IDirectSoundBuffer*>(this);
    return S_OK;
  }
  if (riid == IID_IDirectSound3DBuffer && has_3d()) {
    AddRef();
    *object = static_cast<IDirectSound3DBuffer*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG SecondaryBuffer::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG SecondaryBuffer::Release() {
  const ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT SecondaryBuffer::play_cursor_locked(DWORD* play, DWORD* mixed) {
  if (playing_) {
    ALint state = AL_PLAYING;
    const ALuint source = lead_source();
    // A looping source on a loopback device plays until it is stopped: it cannot reach
    // an end or lose its device, and asking costs as much as the cursor itself.
    if (!looping_ || !engine_->config.loopback) alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) {
      // A buffer played once has reached its end and stopped by itself.
      playing_ = false;
      stopped_at_ = 0;
    } else {
      ALint frame = 0;
      alGetSourcei(source, AL_SAMPLE_OFFSET, &frame);
      const DWORD at = (static_cast<DWORD>(frame) * format_.nBlockAlign) % bytes_;
      if (mixed != nullptr) *mixed = at;
      const DWORD ring_frames = bytes_ / format_.nBlockAlign;
      const DWORD lag = heard_lag(ring_frames);
      *play = lag == 0 ? at
                       : (at / format_.nBlockAlign + ring_frames - lag) % ring_frames *
                             format_.nBlockAlign;
      return DS_OK;
    }
  }
  *play = stopped_at_;
  if (mixed != nullptr) *mixed = stopped_at_;
  return DS_OK;
}

// The ring's frames between the mix and the ear: the device's delay, no more than has
// been mixed since the buffer began to play, in the buffer's frames at its rate. It is
// kept short of half the ring less a stream service's period and a margin, so that a
// client refilling what the cursor has left still does so before the mix comes back.
DWORD SecondaryBuffer::heard_lag(DWORD ring_frames) const {
  const Engine& e = *engine_;
  const uint64_t delay = std::min<uint64_t>(heard_delay_now(e), e.rendered - played_from_);
  if (delay == 0) return 0;
  const DWORD rate = frequency_ == kFrequencyOriginal ? format_.nSamplesPerSec : frequency_;
  const double lag = double(delay) * rate / e.config.rate;
  const double most = ring_frames / 2.0 - rate * kServiceMarginS;
  return most <= 0 ? 0 : static_cast<DWORD>(std::min(lag, most));
}

HRESULT SecondaryBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
  const AlLock hold(*engine_);
  DWORD cursor = 0, mixed = 0;
  play_cursor_locked(&cursor, &mixed);
  if (play != nullptr) *play = cursor;
  if (write != nullptr) {
    // What lies between the ear and the mix is on its way to the device already.
    DWORD lead = 0;
    if (playing_) {
      lead = format_.nAvgBytesPerSec * kWriteLeadMs / 1000;
      lead -= lead % format_.nBlockAlign;
    }
    *write = (mixed + lead) % bytes_;
  }
  return DS_OK;
}

HRESULT SecondaryBuffer::GetVolume(LPLONG volume) {
  if (volume == nullptr) return DSERR_INVALIDPARAM;
  if ((flags_ & DSBCAPS_CTRLVOLUME) == 0) return kErrControlUnavail;
  const AlLock hold(*engine_);
  *volume = volume_;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetFrequency(LPDWORD frequency) {
  if (frequency == nullptr) return DSERR_INVALIDPARAM;
  if ((flags_ & DSBCAPS_CTRLFREQUENCY) == 0) return kErrControlUnavail;
  const AlLock hold(*engine_);
  *frequency = frequency_ == kFrequencyOriginal ? format_.nSamplesPerSec : frequency_;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetStatus(LPDWORD status) {
  if (status == nullptr) return DSERR_INVALIDPARAM;
  const AlLock hold(*engine_);
  DWORD cursor = 0;
  play_cursor_locked(&cursor);
  *status = playing_ ? (DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0)) : 0;
  return DS_OK;
}

HRESULT SecondaryBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* ptr1, LPDWORD bytes1, LPVOID* ptr2,
                              LPDWORD bytes2, DWORD flags) {
  if (ptr1 == nullptr || bytes1 == nullptr) return DSERR_INVALIDPARAM;
  *ptr1 = nullptr;
  *bytes1 = 0;
  if (ptr2 != nullptr) *ptr2 = nullptr;
  if (bytes2 != nullptr) *bytes2 = 0;
  const AlLock hold(*engine_);
  if ((flags & kLockFromWriteCursor) != 0) {
    DWORD play = 0, mixed = 0;
    play_cursor_locked(&play, &mixed);
    DWORD lead = playing_ ? format_.nAvgBytesPerSec * kWriteLeadMs / 1000 : 0;
    lead -= lead % format_.nBlockAlign;
    offset = (mixed + lead) % bytes_;
  }
  if ((flags & kLockEntireBuffer) != 0) bytes = bytes_;
  if (offset >= bytes_ || bytes == 0 || bytes > bytes_) return DSERR_INVALIDPARAM;
  const DWORD first = bytes <= bytes_ - offset ? bytes : bytes_ - offset;
  const DWORD second = bytes - first;
  // A region that wraps needs somewhere to put its second part.
  if (second != 0 && (ptr2 == nullptr || bytes2 == nullptr)) return DSERR_INVALIDPARAM;
  *ptr1 = ring_ + offset;
  *bytes1 = first;
  if (second != 0) {
    *ptr2 = ring_;
    *bytes2 = second;
  }
  return DS_OK;
}

HRESULT SecondaryBuffer::Unlock(LPVOID ptr1, DWORD bytes1, LPVOID ptr2, DWORD bytes2) {
  const AlLock hold(*engine_);
  auto* p1 = static_cast<uint8_t*>(ptr1);
  auto* p2 = static_cast<uint8_t*>(ptr2);
  if (p1 == nullptr || p1 < ring_ || p1 >= ring_ + bytes_ ||
      bytes1 > static_cast<DWORD>(ring_ + bytes_ - p1))
    return DSERR_INVALIDPARAM;
  if (p2 != nullptr && (p2 != ring_ || bytes2 > bytes_)) return DSERR_INVALIDPARAM;
  if (p2 == nullptr && bytes2 != 0) return DSERR_INVALIDPARAM;
  const size_t offset1 = static_cast<size_t>(p1 - ring_);
  for (int i = 0; i < mix_count_; ++i) {
    MixVoice& m = voices_[i];
    if (!m.on) continue;  // a pair the voice joins gets the whole ring then
    if (i > 0) {
      // The other mixes' copies follow the first's, so every pair plays the same bytes.
      std::memcpy(m.ring + offset1, ring_ + offset1, bytes1);
      if (bytes2 != 0) std::memcpy(m.ring, ring_, bytes2);
    }
    if (engine_->fns.flush != nullptr) {
      use_mix(*engine_, first_mix_ + i);
      engine_->fns.flush(m.buffer, static_cast<ALsizei>(offset1), static_cast<ALsizei>(bytes1));
      if (bytes2 != 0) engine_->fns.flush(m.buffer, 0, static_cast<ALsizei>(bytes2));
    }
  }
  return DS_OK;
}

HRESULT SecondaryBuffer::Play(DWORD, DWORD priority, DWORD flags) {
  if (priority != 0) return DSERR_INVALIDPARAM;  // only deferred-voice buffers take one
  const AlLock hold(*engine_);
  DWORD cursor = 0;
  play_cursor_locked(&cursor);
  looping_ = (flags & DSBPLAY_LOOPING) != 0;
  const bool start = !playing_;
  if (start) settle_pairs();
  // Between two renders every mix starts at the same frame, so they stay in step.
  each_source([&](ALuint s, int) {
    alSourcei(s, AL_LOOPING, looping_ ? AL_TRUE : AL_FALSE);
    if (start) {
      alSourcei(s, AL_SAMPLE_OFFSET, static_cast<ALint>(stopped_at_ / format_.nBlockAlign));
      alSourcePlay(s);
    }
  });
  if (start) played_from_ = engine_->rendered;
  playing_ = true;
  return DS_OK;
}

HRESULT SecondaryBuffer::Stop() {
  const AlLock hold(*engine_);
  DWORD cursor = 0, mixed = 0;
  play_cursor_locked(&cursor, &mixed);
  if (playing_) {
    // Paused, the source keeps its offset, as a stopped DirectSound buffer does; what
    // was mixed before the stop is heard still, so playing again goes on from there.
    each_source([](ALuint s, int) { alSourcePause(s); });
    stopped_at_ = mixed;
    playing_ = false;
  }
  return DS_OK;
}

HRESULT SecondaryBuffer::SetCurrentPosition(DWORD position) {
  if (position >= bytes_) return DSERR_INVALIDPARAM;
  const AlLock hold(*engine_);
  position -= position % format_.nBlockAlign;
  stopped_at_ = position;
  played_from_ = engine_->rendered;  // nothing of the new position is on its way yet
  each_source([&](ALuint s, int) {
    alSourcei(s, AL_SAMPLE_OFFSET, static_cast<ALint>(position / format_.nBlockAlign));
  });
  return DS_OK;
}

HRESULT SecondaryBuffer::SetVolume(LONG volume) {
  if ((flags_ & DSBCAPS_CTRLVOLUME) == 0) return kErrControlUnavail;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  const AlLock hold(*engine_);
  volume_ = volume;
  update_gain();
  return DS_OK;
}

HRESULT SecondaryBuffer::SetFrequency(DWORD frequency) {
  if ((flags_ & DSBCAPS_CTRLFREQUENCY) == 0) return kErrControlUnavail;
  if (frequency != kFrequencyOriginal && (frequency < kFrequencyMin || frequency > kFrequencyMax))
    return DSERR_INVALIDPARAM;
  const AlLock hold(*engine_);
  frequency_ = frequency;
  if (has_3d() && engine_->pan)
    place_by_pan();  // the pitch carries the Doppler shift too
  else
    each_source([&](ALuint s, int) { alSourcef(s, AL_PITCH, rate_pitch()); });
  return DS_OK;
}

HRESULT SecondaryBuffer::Restore() { return DS_OK; }  // the renderer never loses memory
float SecondaryBuffer::rate_pitch() const {
  const DWORD rate = frequency_ == kFrequencyOriginal ? format_.nSamplesPerSec : frequency_;
  return static_cast<float>(static_cast<double>(rate) / format_.nSamplesPerSec);
}

bool SecondaryBuffer::muted_beyond_max() const {
  if (!has_3d() || (flags_ & DSBCAPS_MUTE3DATMAXDISTANCE) == 0) return false;
  const Vec3& s = params_.current.position;
  const Vec3& l = engine_->listener.current.position;
  const double dx = s.x - l.x, dy = s.y - l.y, dz = s.z - l.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz) > params_.current.max_distance;
}

void SecondaryBuffer::update_gain() {
  if (has_3d() && engine_->pan) {
    place_by_pan();
    return;
  }
  const float gain = muted_beyond_max() ? 0.0f : db100_to_gain(volume_);
  each_source([&](ALuint s, int) { alSourcef(s, AL_GAIN, gain); });
}

}  // namespace dsal
