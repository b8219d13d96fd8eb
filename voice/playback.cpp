// Start, stop, resume and end of a voice, its status, and its end-of-sample callback.
#include "platform/bracket.h"
#include "platform/clock.h"
#include "voice/voice.h"

namespace {
bool playable(const Sample3D& v) {
  return v.status != SAMPLE_FREE && v.length != 0 && v.data != nullptr;
}

// Both halves are filled before the buffer plays, so the first 32768 bytes are in
// place when the cursor starts; the refill results do not matter here.
void fill_and_play(Sample3D& v, bool rewind) {
  gate_enter(v);
  // Looked at again with the gate held: a release on another thread while this
  // call waited leaves the voice free, and a free voice never starts playing.
  if (!playable(v)) {
    gate_leave(v);
    return;
  }
  if (rewind) v.position = 0;
  refill_half(v, 0, kHalfBytes);
  refill_half(v, 1, kHalfBytes);
  const bool plays = start_playback(v);
  v.last_play_cursor = kNoCursor;
  // A voice that cannot sound is done at once rather than playing silently for
  // ever; its end is told on the next tick, as any other end is.
  v.status = plays ? SAMPLE_PLAYING : SAMPLE_DONE;
  v.eos_pending = plays ? 0 : 1;
  gate_leave(v);
}
}  // namespace

bool start_playback(Sample3D& v) {
  IDirectSoundBuffer* buffer = v.buffer;
  if (buffer == nullptr) return false;
  const HRESULT hr = ds_call_with_retry(buffer, [&] {
    v.last_play_cursor = kNoCursor;
    v.drain_count = 0;
    return buffer->Play(0, 0, DSBPLAY_LOOPING);
  });
  return hr >= 0;
}

void KEV_CALL KEV_start_3D_sample(Sample3D* s) {
  Sample3D* v = voice_from_handle(s);
  if (v == nullptr || !playable(*v)) return;
  if (stop_voice(*v)) fill_and_play(*v, true);
}

void KEV_CALL KEV_resume_3D_sample(Sample3D* s) {
  Sample3D* v = voice_from_handle(s);
  if (v == nullptr || !playable(*v) || v->status == SAMPLE_PLAYING) return;
  if (stop_voice(*v)) fill_and_play(*v, false);
}

void KEV_CALL KEV_stop_3D_sample(Sample3D* s) {
  Sample3D* v = voice_from_handle(s);
  if (v == nullptr || v->status != SAMPLE_PLAYING) return;
  gate_enter(*v);
  // A voice that ended (or was ended) while this call waited stays as it is now.
  if (v->status == SAMPLE_PLAYING) {
    v->status = SAMPLE_STOPPED;
    reset_stream(*v);
  }
  gate_leave(*v);
}

void KEV_CALL KEV_end_3D_sample(Sample3D* s) {
  Sample3D* v = voice_from_handle(s);
  if (v == nullptr || v->status == SAMPLE_FREE) return;
  stop_voice(*v);  // done, unless it was freed meanwhile
}

uint32_t KEV_CALL KEV_3D_sample_status(Sample3D* s) {
  Sample3D* v = voice_from_handle(s);
  if (v == nullptr) return SAMPLE_FREE;  // not a voice: reported as a free one
  const uint32_t status = v->status;
  if ((status & 0xFF) != SAMPLE_PLAYING) return status;
  // All data copied and its play time passed: done, though the record has not
  // caught up yet.
  const uint32_t position = v->position;
  if (position != 0 && position == data_end(*v) && now_ms() >= v->end_time) return SAMPLE_DONE;
  return status;
}

EosCallback KEV_CALL KEV_set_3D_EOS(uintptr_t client, Sample3D* s, EosCallback callback) {
  Sample3D* v = voice_from_handle(s);
  if (v == nullptr) return nullptr;
  // The callback and its client value change together under the gate, so a service
  // tick can never call the new callback with the old value or the old with the new.
  gate_enter(*v);
  const EosCallback previous = v->eos_callback;
  v->eos_callback = callback;
  v->eos_client = client;
  gate_leave(*v);
  return previous;
}
