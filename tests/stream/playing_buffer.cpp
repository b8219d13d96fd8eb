/*
 * Simulates playback without a thread: the cursor stands still between calls and is brought up to
 * date when one arrives. Calls that depend on the cursor or change how it moves take the mutex,
 * let catch_up() record the bytes due under the old state, and only then apply their change.
 * anchor() restarts the time base when playing begins or the rate changes, and must follow
 * catch_up() or the time since the old anchor is lost.
 */
#include "tests/stream/playing_buffer.h"

#include <algorithm>

#include "tests/support/scripted_host.h"

namespace scripted {

PlayingBuffer::PlayingBuffer(DWORD frequency, int bytes_per_sample)
    : frequency_(frequency), bytes_per_sample_(static_cast<uint32_t>(bytes_per_sample)) {
  // Differs from both silence values, 0x80 and 0x00, so bytes played before anything was written
  // stand out.
  memory_.fill(0xEE);
  played_.reserve(1u << 20);
}

ULONG PlayingBuffer::AddRef() {
  std::lock_guard<std::mutex> g(mutex_);
  return static_cast<ULONG>(++refs_);
}

ULONG PlayingBuffer::Release() {
  std::lock_guard<std::mutex> g(mutex_);
  // Reaching zero deletes nothing; the object belongs to whoever created it.
  return static_cast<ULONG>(--refs_);
}

void PlayingBuffer::anchor() {
  anchor_ms_ = Host::get().clock();
  frames_since_anchor_ = 0;
}

void PlayingBuffer::catch_up() {
  if (!playing_) return;
  const uint32_t now = Host::get().clock();
  // Counted from the anchor, not the last call, so rounding does not add up: at 22050 Hz, twenty 1
  // ms steps give 441 frames, not 20 × 22. The product needs 64 bits after about 195 seconds.
  const uint64_t due = static_cast<uint64_t>(now - anchor_ms_) * frequency_ / 1000u;
  const uint64_t bytes = (due - frames_since_anchor_) * bytes_per_sample_;
  frames_since_anchor_ = due;
  for (uint64_t i = 0; i < bytes; ++i) {
    played_.push_back(memory_[cursor_]);
    cursor_ = (cursor_ + 1) % kBytes;
  }
}

HRESULT PlayingBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
  std::lock_guard<std::mutex> g(mutex_);
  catch_up();
  if (play != nullptr) *play = cursor_;
  if (write != nullptr) *write = (cursor_ + 1024) % kBytes;
  return DS_OK;
}

HRESULT PlayingBuffer::GetVolume(LPLONG volume) {
  if (volume != nullptr) *volume = 0;
  return DS_OK;
}

HRESULT PlayingBuffer::GetFrequency(LPDWORD frequency) {
  std::lock_guard<std::mutex> g(mutex_);
  if (frequency != nullptr) *frequency = frequency_;
  return DS_OK;
}

HRESULT PlayingBuffer::GetStatus(LPDWORD status) {
  std::lock_guard<std::mutex> g(mutex_);
  if (status != nullptr) *status = playing_ ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
  return DS_OK;
}

HRESULT PlayingBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2,
                            LPDWORD n2, DWORD) {
  std::lock_guard<std::mutex> g(mutex_);
  // Whatever the cursor passed before this moment played the old contents.
  catch_up();
  if (offset >= kBytes || bytes > kBytes) return DSERR_INVALIDPARAM;
  // A range past the end wraps: offset 24576 with 16384 bytes gives 8192 here and 8192 from the
  // start.
  const DWORD first = std::min<DWORD>(bytes, kBytes - offset);
  *p1 = memory_.data() + offset;
  *n1 = first;
  if (p2 != nullptr) *p2 = bytes > first ? memory_.data() : nullptr;
  if (n2 != nullptr) *n2 = bytes - first;
  if (bytes == kBytes / 2) ++half_locks_;
  ++outstanding_locks_;
  return DS_OK;
}

HRESULT PlayingBuffer::Unlock(LPVOID, DWORD, LPVOID, DWORD) {
  std::lock_guard<std::mutex> g(mutex_);
  --outstanding_locks_;
  return DS_OK;
}

HRESULT PlayingBuffer::Play(DWORD, DWORD, DWORD) {
  std::lock_guard<std::mutex> g(mutex_);
  catch_up();
  // Playing an already playing buffer keeps its time base.
  if (!playing_) anchor();
  playing_ = true;
  if (!ever_played_) first_play_ms_ = Host::get().clock();
  ever_played_ = true;
  return DS_OK;
}

HRESULT PlayingBuffer::SetCurrentPosition(DWORD position) {
  std::lock_guard<std::mutex> g(mutex_);
  catch_up();
  cursor_ = position % kBytes;
  return DS_OK;
}

HRESULT PlayingBuffer::SetVolume(LONG) { return DS_OK; }

HRESULT PlayingBuffer::SetFrequency(DWORD frequency) {
  std::lock_guard<std::mutex> g(mutex_);
  catch_up();
  frequency_ = frequency;
  // Without a new anchor, a lower rate would make the frames due fewer than those counted, and the
  // unsigned difference would wrap.
  anchor();
  return DS_OK;
}

HRESULT PlayingBuffer::Stop() {
  std::lock_guard<std::mutex> g(mutex_);
  catch_up();
  playing_ = false;
  return DS_OK;
}

std::vector<uint8_t> PlayingBuffer::played() {
  std::lock_guard<std::mutex> g(mutex_);
  catch_up();
  return played_;
}

std::vector<uint8_t> PlayingBuffer::take_played() {
  std::lock_guard<std::mutex> g(mutex_);
  catch_up();
  std::vector<uint8_t> out;
  // Hands over the reserved storage too, so later recording grows from an empty vector.
  out.swap(played_);
  return out;
}

bool PlayingBuffer::playing() {
  std::lock_guard<std::mutex> g(mutex_);
  return playing_;
}

uint32_t PlayingBuffer::first_play_ms() {
  std::lock_guard<std::mutex> g(mutex_);
  return first_play_ms_;
}

int PlayingBuffer::half_locks() {
  std::lock_guard<std::mutex> g(mutex_);
  return half_locks_;
}

int PlayingBuffer::outstanding_locks() {
  std::lock_guard<std::mutex> g(mutex_);
  return outstanding_locks_;
}

}  // namespace scripted
