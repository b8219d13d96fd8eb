// The values the refill works from: playback rate, refill position, length, loop
// count and loop block. They are stored without the gate; the refill reads each
// once per call, so a store between two refills takes effect at the next one.
#include <cstdint>

#include "platform/bracket.h"
#include "voice/voice.h"

void KEV_CALL KEV_set_3D_sample_playback_rate(Sample3D* s, uint32_t rate) {
  Sample3D* v = live_voice(s);
  if (v == nullptr) return;
  v->playback_rate = rate;
  // Outside DirectSound's range the rate is only stored: a DirectSound would refuse it
  // and keep the buffer's frequency, and not every one refuses it (0 is "the buffer's
  // own rate" and is sent).
  if (v->buffer == nullptr || (rate != 0 && !buffer_rate_in_range(rate))) return;
  const DsBracket b = ds_enter();
  if (IDirectSoundBuffer* buffer = v->buffer) buffer->SetFrequency(rate);
  ds_leave(b);
}

uint32_t KEV_CALL KEV_3D_sample_playback_rate(Sample3D* s) {
  Sample3D* v = live_voice(s);
  return v != nullptr ? static_cast<uint32_t>(v->playback_rate) : 0u;
}

void KEV_CALL KEV_set_3D_sample_offset(Sample3D* s, uint32_t offset) {
  // 16-bit data read from an odd byte would play byte-swapped: full-scale noise.
  if (Sample3D* v = live_voice(s)) v->position = on_sample_grid(*v, offset);
}

uint32_t KEV_CALL KEV_3D_sample_offset(Sample3D* s) {
  Sample3D* v = live_voice(s);
  return v != nullptr ? static_cast<uint32_t>(v->position) : 0u;
}

uint32_t KEV_CALL KEV_3D_sample_length(Sample3D* s) {
  Sample3D* v = live_voice(s);
  return v != nullptr ? static_cast<uint32_t>(v->length) : 0u;
}

void KEV_CALL KEV_set_3D_sample_loop_count(Sample3D* s, int32_t count) {
  if (Sample3D* v = live_voice(s)) v->loop_count = count;
}

int32_t KEV_CALL KEV_3D_sample_loop_count(Sample3D* s) {
  Sample3D* v = live_voice(s);
  return v != nullptr ? static_cast<int32_t>(v->loop_count) : 0;
}

void KEV_CALL KEV_set_3D_sample_loop_block(Sample3D* s, int32_t start, int32_t end) {
  Sample3D* v = live_voice(s);
  if (v == nullptr) return;
  // The start is rounded to the nearest whole sample. Before any data has given the
  // voice a sample size there is nothing to round to, and the start is kept as given.
  const int64_t bytes = v->bytes_per_sample > 0 ? static_cast<int64_t>(v->bytes_per_sample) : 1;
  const int64_t rounded = bytes * ((static_cast<int64_t>(start) + bytes / 2) / bytes);
  v->loop_start = static_cast<uint32_t>(rounded);
  v->loop_end = on_sample_grid(*v, static_cast<uint32_t>(end));
}
