// The half-buffer refill: copies the voice's next bytes of data into one half of its
// stream buffer, following the loop settings, then pads with silence once the data
// is exhausted and counts the refills that found nothing left to play.
#include <algorithm>
#include <cstring>

#include "platform/bracket.h"
#include "platform/clock.h"
#include "voice/voice.h"

namespace {
// Loop counts run down through the wrap from the most negative value, as unsigned
// arithmetic does; signed overflow would be undefined.
int32_t counted_down(int32_t count) {
  return static_cast<int32_t>(static_cast<uint32_t>(count) - 1u);
}

// Milliseconds that `copied` bytes take to play. A rate (or sample size) of 0
// gives no estimate at all, so the end time then only catches up with the clock.
uint32_t play_time_ms(uint32_t copied, int32_t bytes_per_sample, uint32_t rate) {
  if (bytes_per_sample <= 0 || rate == 0) return 0;
  const uint64_t bytes_per_second = static_cast<uint64_t>(bytes_per_sample) * rate;
  return static_cast<uint32_t>(static_cast<uint64_t>(copied) * 1000u / bytes_per_second);
}
}  // namespace

int32_t refill_half(Sample3D& v, uint32_t half, uint32_t size) {
  IDirectSoundBuffer* buffer = v.buffer;
  if (buffer == nullptr) return 0;

  LPVOID p1 = nullptr;
  LPVOID p2 = nullptr;
  DWORD n1 = 0;
  DWORD n2 = 0;
  const HRESULT locked = ds_call_with_retry(
      buffer, [&] { return buffer->Lock(half * size, size, &p1, &n1, &p2, &n2, 0); });
  if (locked != DS_OK) return 0;
  if (static_cast<uint64_t>(n1) + n2 != size || (p1 == nullptr && n1 != 0)) {
    // A lock that was made is handed back even when it is of no use.
    ds_call_with_retry(buffer, [&] { return buffer->Unlock(p1, n1, p2, n2); });
    return 0;
  }

  // The record's values are read once: the copy is bounded by the same length and
  // positions it tests, whatever a setter stores meanwhile.
  const uint8_t* data = v.data;
  const uint32_t length = data != nullptr ? data_end(v) : 0u;
  const uint32_t loop_start = v.loop_start;
  const uint32_t loop_end = v.loop_end;
  const int32_t first_loop_count = v.loop_count;
  const uint32_t first_position = v.position;
  int32_t loop_count = first_loop_count;
  uint32_t position = first_position;

  auto* out = static_cast<uint8_t*>(p1);
  uint32_t remaining = n1;
  uint32_t copied = 0;
  bool reset_after = false;
  int32_t finished = 0;
  bool pass_restarted_empty = false;  // a pass began and has copied nothing yet

  // The data is exhausted: silence for the rest of the half, and the fourth such
  // refill in a row ends the voice.
  auto drain = [&] {
    const int32_t old = v.drain_count;
    v.drain_count = old + 1;
    if (old > 2) {
      const uint32_t noted = v.status;
      v.status = SAMPLE_DONE;
      reset_after = true;
      if (noted == SAMPLE_PLAYING) finished = 1;
    }
    std::memset(out, silence_value(v), remaining);
    remaining = 0;
  };

  while (remaining > 0) {
    uint32_t pass_end = length;
    if (loop_count != 1 && loop_end != kEndOfData && loop_end < length) pass_end = loop_end;
    // A position at or past the end of the pass (an offset beyond the data, or a
    // loop end below it) ends the pass; nothing past it is ever read.
    const uint32_t available = position < pass_end ? pass_end - position : 0u;

    if (available == 0 && loop_count == 1) {
      drain();
    } else if (available == 0 && pass_restarted_empty) {
      // The loop block holds nothing to copy. Counting it down pass by pass would
      // only spin: a voice that loops for ever has no more data to give, and any
      // other count goes straight to its last pass, as the count-down would.
      if (loop_count == 0) {
        drain();
      } else {
        loop_count = 1;
        position = loop_start;
        pass_restarted_empty = false;
      }
    } else if (available == 0) {
      position = loop_start;
      if (loop_count != 0) loop_count = counted_down(loop_count);
      pass_restarted_empty = true;
    } else {
      const uint32_t n = std::min(remaining, available);
      std::memcpy(out, data + position, n);
      out += n;
      position += n;
      copied += n;
      remaining -= n;
      pass_restarted_empty = false;
    }
  }

  if (position != first_position) v.position = position;
  if (loop_count != first_loop_count) v.loop_count = loop_count;

  if (copied > 0) {
    const uint32_t now = now_ms();
    const uint32_t from = std::max<uint32_t>(v.end_time, now);
    v.end_time = from + play_time_ms(copied, v.bytes_per_sample, v.playback_rate);
  }

  ds_call_with_retry(buffer, [&] { return buffer->Unlock(p1, n1, p2, n2); });

  if (reset_after) reset_stream(v);
  return finished;
}
