// A 3D voice on a layout of speaker pairs plays only on the pair the law gives it a
// gain on, so the mixer resamples and mixes it once, as on stereo. Moving to another
// pair, it joins that pair at the very frame and resampler phase of the pair it plays
// on, and fades in there while the old pair fades it out, in step: where the two
// pairs share a speaker the two mixes add up to the same signal, with no click and no
// change of level. Joining happens as a render applies what waited (engine.cpp), so
// both fades fall in one render long enough for them; the old pair's source stops
// after it.
#define AL_ALEXT_PROTOTYPES
#include <AL/alext.h>

#include <cstring>

#include "dsound/openal/engine.h"

namespace dsal {
namespace {
// The mixer keeps a voice's position in 1/4096 frames, and fades a voice in from
// silence only when it starts past the very beginning: a join at frame 0 is made that
// much later, 0.00024 frames, far below anything heard.
constexpr double kFinestStep = 1.0 / 4096;
}  // namespace

void SecondaryBuffer::join(int index, double offset, bool play) {
  MixVoice& m = voices_[index];
  if (index > 0) std::memcpy(m.ring, ring_, bytes_);
  use_mix(*engine_, first_mix_ + index);
  if (engine_->fns.flush != nullptr) engine_->fns.flush(m.buffer, 0, static_cast<ALsizei>(bytes_));
  place_joining(m.source);
  alSourcei(m.source, AL_LOOPING, looping_ ? AL_TRUE : AL_FALSE);
  alSourcedSOFT(m.source, AL_SAMPLE_OFFSET, offset);
  if (play) alSourcePlay(m.source);
  m.on = true;
}

void SecondaryBuffer::settle_pairs() {
  for (int i = 0; i < mix_count_; ++i) {
    MixVoice& m = voices_[i];
    const bool wanted = (wanted_ & (1u << i)) != 0;
    if (wanted && !m.on) {
      join(i, stopped_at_ / double(format_.nBlockAlign), false);
    } else if (!wanted && m.on) {
      use_mix(*engine_, first_mix_ + i);
      alSourceStop(m.source);
      m.on = false;
    }
  }
}

void SecondaryBuffer::join_pairs() {
  if (!playing_) return;
  uint32_t joining = 0;
  for (int i = 0; i < mix_count_; ++i)
    if ((wanted_ & (1u << i)) != 0 && !voices_[i].on) joining |= 1u << i;
  if (joining == 0) return;
  // Where the voice plays now, to the mixer's fraction of a frame.
  const ALuint lead = lead_source();
  ALint state = AL_STOPPED;
  alGetSourcei(lead, AL_SOURCE_STATE, &state);
  if (state != AL_PLAYING) return;  // played out: nothing to join
  ALint64SOFT at[2] = {0, 0};
  alGetSourcei64vSOFT(lead, AL_SAMPLE_OFFSET_LATENCY_SOFT, at);
  double offset = double(at[0]) / 4294967296.0;
  if (offset < kFinestStep) offset = kFinestStep;
  for (int i = 0; i < mix_count_; ++i)
    if ((joining & (1u << i)) != 0) join(i, offset, true);
}

void SecondaryBuffer::leave_pairs() {
  for (int i = 0; i < mix_count_; ++i) {
    MixVoice& m = voices_[i];
    if (!m.on || (wanted_ & (1u << i)) != 0) continue;
    // Faded out by the render just made.
    use_mix(*engine_, first_mix_ + i);
    alSourceStop(m.source);
    m.on = false;
  }
}

uint32_t SecondaryBuffer::sounding_mixes() const {
  if (!playing_) return 0;
  uint32_t mask = 0;
  for (int i = 0; i < mix_count_; ++i)
    if (voices_[i].on) mask |= 1u << (first_mix_ + i);
  return mask;
}

}  // namespace dsal
