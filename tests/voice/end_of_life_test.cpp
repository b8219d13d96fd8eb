// A voice's end of life racing the entries that act on it: whatever the order in
// which the waiters get the gate, a released or deactivated voice stays free, plays
// nothing, holds no new buffers and can be allocated again.
#include <atomic>
#include <functional>
#include <thread>

#include "tests/support/fixture.h"

namespace scripted {
namespace {

using EndOfLifeTest = ProviderTest;

// Runs `a` and `b` on two application threads, each with the host mutex held, and
// lets them go only once both wait for `v`'s gate, which this thread holds as a
// service tick would. The caller must not hold the host mutex.
void race_at_the_gate(Sample3D& v, const std::function<void()>& a, const std::function<void()>& b) {
  ASSERT_TRUE(gate_try(v));
  std::atomic<int> calling{0};
  auto caller = [&](const std::function<void()>& entry) {
    MutexHold hold;
    ++calling;
    entry();
  };
  std::thread first(caller, a);
  while (calling < 1) std::this_thread::yield();
  { MutexHold h; }  // free only while the first caller waits without it
  std::thread second(caller, b);
  while (calling < 2) std::this_thread::yield();
  { MutexHold h; }
  gate_leave(v);
  first.join();
  second.join();
}

bool any_buffer_playing(Device& d) {
  for (Buffer* b : d.buffers())
    if (b->playing()) return true;
  return false;
}

TEST_F(EndOfLifeTest, AReleaseRacingAStartLeavesTheVoiceFreeAndSilent) {
  activate();
  NUV_unlock_mutex();
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Sample3D* v = nullptr;
    {
      MutexHold h;
      v = bound_voice(8, 22050, 40000);
    }
    ASSERT_EQ(v, &g_pool[0]);
    race_at_the_gate(
        *v, [&] { KEV_start_3D_sample(v); }, [&] { KEV_release_3D_sample_handle(v); });
    MutexHold h;
    ASSERT_EQ(v->status, SAMPLE_FREE);
    ASSERT_FALSE(dev().last_buffer()->playing());
    ASSERT_EQ(KEV_active_3D_sample_count(), 0);
  }
  NUV_lock_mutex();
}

// A start or a binding waiting on a voice's gate while deactivation waits for it
// too: if deactivation gets there first, the other entry finds the voice free.
TEST_F(EndOfLifeTest, AnEntryRacingDeactivationLeavesNoVoicePlayingOrHoldingBuffers) {
  std::vector<uint8_t> more(30000, 0x40);
  SampleInfo info{kFormatLinearPcm, more.data(), uint32_t(more.size()), 22050, 8, 1};
  struct Case {
    const char* name;
    std::function<void(Sample3D*)> entry;
  };
  const Case cases[] = {
      {"start", [](Sample3D* v) { KEV_start_3D_sample(v); }},
      {"bind", [&](Sample3D* v) { KEV_set_3D_sample_data(v, &info); }},
  };
  NUV_unlock_mutex();
  for (const Case& c : cases) {
    for (int round = 0; round < 200; ++round) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      Sample3D* v = nullptr;
      {
        MutexHold h;
        ASSERT_EQ(KEV_activate(1), KEV_OK);
        v = bound_voice(8, 22050, 40000);
      }
      ASSERT_EQ(v, &g_pool[0]);
      int32_t deactivated = -1;
      race_at_the_gate(
          *v, [&] { c.entry(v); }, [&] { deactivated = KEV_activate(0); });
      MutexHold h;
      ASSERT_EQ(deactivated, KEV_OK);
      ASSERT_EQ(v->status, SAMPLE_FREE);
      ASSERT_EQ(v->buffer, nullptr);
      ASSERT_EQ(KEV_active_3D_sample_count(), 0);
      ASSERT_FALSE(any_buffer_playing(dev()));
      ASSERT_TRUE(dev().unbalanced().empty());
    }
  }
  NUV_lock_mutex();
}

}  // namespace
}  // namespace scripted
