// The stream service, called 20 times a second on the host timer thread: refills
// the half each playing voice's cursor has just left and tells the application
// when a sample has ended.
#include "platform/bracket.h"
#include "platform/callbacks_in_flight.h"
#include "platform/clock.h"
#include "trace/recorder.h"
#include "voice/voice.h"

namespace {
bool low_byte_playing(uint32_t status) { return (status & 0xFF) == SAMPLE_PLAYING; }

// Looks at one voice with its gate held. Returns the callback to make once the
// gate is let go, or null.
EosCallback service_voice(Sample3D& v, uintptr_t& client) {
  if (v.eos_pending != 0) {
    // A start that could not play: its end is told now, once.
    v.eos_pending = 0;
    v.last_play_cursor = kNoCursor;
    client = v.eos_client;
    return v.eos_callback;
  }
  IDirectSoundBuffer* buffer = v.buffer;
  if (!low_byte_playing(v.status) || buffer == nullptr) {
    v.last_play_cursor = kNoCursor;
    return nullptr;
  }

  DWORD play = 0;
  DWORD write = 0;
  const DsBracket b = ds_enter();
  const HRESULT hr = buffer->GetCurrentPosition(&play, &write);
  ds_leave(b);
  if (hr < 0) {
    v.last_play_cursor = kNoCursor;
    return nullptr;
  }

  int32_t finished = 0;
  const uint32_t last = v.last_play_cursor;
  if (last != kNoCursor) {
    if (play < last) {
      // Wrapped: half 1 has just played.
      if (low_byte_playing(v.status)) finished = refill_half(v, 1, kHalfBytes);
    } else if (play > kHalfBytes && last <= kHalfBytes) {
      // Crossed into half 1: half 0 has just played. 16384 itself is still half 0.
      if (low_byte_playing(v.status)) finished = refill_half(v, 0, kHalfBytes);
    }
  }
  v.last_play_cursor = play;

  // The end-of-sample tests and the mark that the call was made are taken with the
  // gate still held, so no start or end on another thread can fall between them.
  const EosCallback callback = v.eos_callback;
  if (callback == nullptr) return nullptr;
  client = v.eos_client;
  if (finished != 0) return callback;
  const uint32_t position = v.position;
  if (v.status == SAMPLE_PLAYING && position != 0 && position == data_end(v) &&
      now_ms() >= v.end_time) {
    v.status = SAMPLE_PLAYING | SAMPLE_EOS_SENT;
    return callback;
  }
  return nullptr;
}
}  // namespace

void KEV_CALL stream_service(uintptr_t) {
  const CallbackInFlight running;
  if (!running.admitted()) return;
  const int n = voices_in_use();
  for (int i = 0; i < n; ++i) {
    Sample3D& v = g_pool[i];
    if (!gate_try(v)) continue;  // busy elsewhere: skipped, its last cursor kept
    uintptr_t client = 0;
    const EosCallback callback = service_voice(v, client);
    gate_leave(v);
    // The application's code runs with the gate released.
    if (callback == nullptr) continue;
    if (trace::recording()) [[unlikely]]
      trace::record_callback(i, client);
    callback(client);
    // The application's callback may have deactivated the provider (and another thread
    // activated it again): this pass is over.
    if (!running.still_admitted()) return;
  }
}
