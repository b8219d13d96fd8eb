// The pool of sixteen voice records: handing them out, taking them back, and
// silencing and rewinding a voice's stream buffer.
#include <algorithm>
#include <cstring>

#include "platform/bracket.h"
#include "platform/clock.h"
#include "platform/host_api.h"
#include "trace/stored_samples.h"
#include "voice/voice.h"

Sample3D g_pool[kMaxVoices];
Shared<int32_t> g_voice_count;
Device g_device;

int voices_in_use() {
  const int32_t n = g_voice_count;
  return n < 0 ? 0 : (n > kMaxVoices ? kMaxVoices : n);
}

Sample3D* voice_from_handle(const void* handle) {
  // Only the addresses of the sixteen records are voices; anything else is
  // never dereferenced as one.
  const auto p = reinterpret_cast<uintptr_t>(handle);
  const auto first = reinterpret_cast<uintptr_t>(&g_pool[0]);
  if (p < first) return nullptr;
  const uintptr_t offset = p - first;
  if (offset % sizeof(Sample3D) != 0 || offset / sizeof(Sample3D) >= kMaxVoices) return nullptr;
  return &g_pool[offset / sizeof(Sample3D)];
}

Sample3D* live_voice(const void* handle) {
  Sample3D* v = voice_from_handle(handle);
  return v != nullptr && v->status != SAMPLE_FREE ? v : nullptr;
}

namespace {
// Every field of a record back to zero but its gate, which belongs to whoever holds it.
void clear_record(Sample3D& v) {
  v.kind = kKindVoice;
  v.index = 0;
  v.status = 0;
  v.data = nullptr;
  v.length = 0;
  v.position = 0;
  v.loop_count = 0;
  v.loop_start = 0;
  v.loop_end = 0;
  v.volume = 0;
  v.playback_rate = 0;
  v.bytes_per_sample = 0;
  v.drain_count = 0;
  for (Vec3Field* f : {&v.place, &v.face, &v.up, &v.velocity}) f->x = f->y = f->z = 0.0f;
  v.auto_update = 0;
  v.max_distance = 0.0f;
  v.min_distance = 0.0f;
  v.buffer = nullptr;
  v.buffer3d = nullptr;
  v.last_play_cursor = 0;
  v.end_time = 0;
  v.obstruction = 0.0f;
  v.occlusion = 0.0f;
  v.cone_inner = 0.0f;
  v.cone_outer = 0.0f;
  v.cone_outer_volume = 0;
  v.eos_callback = nullptr;
  v.eos_client = 0;
  v.eos_pending = 0;
}
}  // namespace

void reset_pool() {
  for (int i = 0; i < voices_in_use(); ++i) {
    Sample3D& v = g_pool[i];
    // A tick of an earlier activation may still be finishing with this voice; the
    // reset waits for it (keeping the host mutex) instead of writing under it.
    while (!gate_try(v)) yield_now();
    // Deactivation leaves no buffers, but a host may not have waited for its last
    // tick; whatever a record still holds is released, not lost.
    if (v.buffer != nullptr || v.buffer3d != nullptr) release_buffers(v);
    clear_record(v);
    v.index = i;
    v.status = SAMPLE_FREE;
    gate_leave(v);
  }
}

uint8_t silence_value(const Sample3D& v) { return v.bytes_per_sample == 2 ? 0x00 : 0x80; }

uint32_t on_sample_grid(const Sample3D& v, uint32_t bytes) {
  const int32_t size = v.bytes_per_sample;
  if (size <= 1 || bytes == kEndOfData) return bytes;
  const uint64_t s = static_cast<uint64_t>(size);
  const uint64_t rounded = s * ((bytes + s / 2) / s);
  return static_cast<uint32_t>(std::min<uint64_t>(rounded, kEndOfData));
}

uint32_t data_end(const Sample3D& v) {
  const uint32_t length = v.length;
  const int32_t size = v.bytes_per_sample;
  return size > 1 ? length - length % static_cast<uint32_t>(size) : length;
}

void init_voice(Sample3D& v) {
  v.kind = kKindVoice;
  v.data = nullptr;
  v.length = 0;
  v.position = 0;
  v.drain_count = 0;
  v.loop_count = 1;
  v.loop_start = 0;
  v.loop_end = kEndOfData;
  v.auto_update = 0;
  v.volume = NUV_get_preference(kPrefDefaultVolume);
  v.playback_rate = 22050;
  v.status = SAMPLE_DONE;
  v.last_play_cursor = kNoCursor;
  v.eos_pending = 0;
}

bool stop_voice(Sample3D& v) {
  gate_enter(v);
  // Looked at again with the gate held: a voice released meanwhile on another
  // thread stays free; stopping never makes it done again.
  const bool live = v.status != SAMPLE_FREE;
  if (live) {
    v.status = SAMPLE_DONE;
    v.eos_pending = 0;
    reset_stream(v);
  }
  gate_leave(v);
  return live;
}

void data_unbound(Sample3D& v) {
  const uint8_t* data = v.data;
  if (data == nullptr || !trace::samples_pending()) return;
  // Another voice that reads the same data keeps it valid.
  for (const Sample3D& other : g_pool)
    if (&other != &v && other.status != SAMPLE_FREE && other.data == data) return;
  trace::forget_sample_data(data);
}

void free_voice(Sample3D& v, FreeWhen when) {
  gate_enter(v);
  if (when == FreeWhen::always || v.status != SAMPLE_FREE) {
    reset_stream(v);
    // Free before the gate is let go, so no entry waiting for it finds it in use.
    v.status = SAMPLE_FREE;
    v.eos_pending = 0;
    if (when == FreeWhen::always) release_buffers(v);
    data_unbound(v);
  }
  gate_leave(v);
}

namespace {
// Fills the whole stream buffer with silence. A lost buffer is restored inside the
// lock's own bracket and the step starts over, within the retry bound.
void silence_buffer(Sample3D& v, IDirectSoundBuffer* buffer) {
  for (int restores = 0;; ++restores) {
    const DsBracket b = ds_enter();
    LPVOID p1 = nullptr;
    LPVOID p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    const HRESULT hr = buffer->Lock(0, kStreamBufferBytes, &p1, &n1, &p2, &n2, 0);
    if (hr == DSERR_BUFFERLOST && restores < kMaxLostBufferRetries) {
      buffer->Restore();
      ds_leave(b);
      continue;
    }
    if (hr == DS_OK) {
      if (n1 == kStreamBufferBytes && p1 != nullptr) std::memset(p1, silence_value(v), n1);
      // A lock that was made is always handed back, filled or not.
      buffer->Unlock(p1, n1, p2, n2);
    }
    ds_leave(b);
    return;
  }
}
}  // namespace

void reset_stream(Sample3D& v) {
  IDirectSoundBuffer* buffer = v.buffer;
  if (buffer != nullptr) {
    ds_call_with_retry(buffer, [&] { return buffer->Stop(); });
    silence_buffer(v, buffer);
    ds_call_with_retry(buffer, [&] { return buffer->SetCurrentPosition(0); });
  }
  v.last_play_cursor = kNoCursor;
  v.drain_count = 0;
}

void release_buffers(Sample3D& v) {
  const DsBracket b = ds_enter();
  if (IDirectSound3DBuffer* b3 = v.buffer3d) {
    b3->Release();
    v.buffer3d = nullptr;
  }
  if (IDirectSoundBuffer* buf = v.buffer) {
    buf->Release();
    v.buffer = nullptr;
  }
  ds_leave(b);
}

Sample3D* KEV_CALL KEV_allocate_3D_sample_handle() {
  for (int i = 0; i < voices_in_use(); ++i) {
    Sample3D& v = g_pool[i];
    if (v.status == SAMPLE_FREE) {
      init_voice(v);
      v.eos_callback = nullptr;
      return &v;
    }
  }
  return nullptr;
}

void KEV_CALL KEV_release_3D_sample_handle(Sample3D* s) {
  Sample3D* v = voice_from_handle(s);
  if (v == nullptr || v->status == SAMPLE_FREE) return;
  free_voice(*v, FreeWhen::in_use);
}

int32_t KEV_CALL KEV_active_3D_sample_count() {
  int32_t n = 0;
  for (int i = 0; i < voices_in_use(); ++i)
    if (g_pool[i].status == SAMPLE_PLAYING) ++n;
  return n;
}
