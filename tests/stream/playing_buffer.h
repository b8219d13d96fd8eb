// A stream buffer double that plays: its cursor moves with the test clock at the
// buffer's byte rate (frequency × bytes per sample, changed by SetFrequency), and
// every byte the cursor passes is recorded in the order it was played.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dsound_api.h"

namespace scripted {

class PlayingBuffer final : public IDirectSoundBuffer {
 public:
  PlayingBuffer(DWORD frequency, int bytes_per_sample);
  virtual ~PlayingBuffer() = default;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
  HRESULT GetVolume(LPLONG volume) override;
  HRESULT GetFrequency(LPDWORD frequency) override;
  HRESULT GetStatus(LPDWORD status) override;
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
               DWORD flags) override;
  HRESULT Play(DWORD r1, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Stop() override;
  HRESULT Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) override;
  HRESULT Restore() override { return DS_OK; }

  // Everything played so far, brought up to the test clock.
  std::vector<uint8_t> played();
  // What has played since the last take, brought up to the test clock; a long run
  // checks it piece by piece instead of keeping it all.
  std::vector<uint8_t> take_played();
  bool playing();
  uint32_t first_play_ms();  // clock at the first Play
  int half_locks();          // locks of one half: the refills
  int outstanding_locks();

 private:
  static constexpr uint32_t kBytes = 32768;
  void catch_up();  // with mutex_ held
  void anchor();    // restarts the time base at the current clock

  std::mutex mutex_;
  std::array<uint8_t, kBytes> memory_;
  std::vector<uint8_t> played_;
  uint32_t cursor_ = 0;
  bool playing_ = false;
  DWORD frequency_;
  uint32_t bytes_per_sample_;
  uint32_t anchor_ms_ = 0;
  uint64_t frames_since_anchor_ = 0;
  uint32_t first_play_ms_ = 0;
  bool ever_played_ = false;
  int refs_ = 1;
  int half_locks_ = 0;
  int outstanding_locks_ = 0;
};

}  // namespace scripted
