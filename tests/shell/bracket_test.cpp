// The host lock bracket around DirectSound calls and the bounded lost-buffer retry,
// seen through the silence-and-rewind of a voice's stream buffer.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "platform/bracket.h"
#include "tests/support/fixture.h"

namespace scripted {
namespace {

// The fixture puts a buffer into pool slot 0 by hand and never calls activate() itself, so
// reset_stream can be run alone and the log then holds only the calls that it makes.
class BracketTest : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    g_voice_count = kMaxVoices;
    reset_pool();
    // One channel of 8-bit samples at 22050 Hz makes one byte per sample, which is why
    // bytes_per_sample is set to 1 below.
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 22050, 22050, 1, 8, 0};
    DSBUFFERDESC d{kBufferDescSize, 0x380B8, kStreamBufferBytes, 0, &f};
    IDirectSoundBuffer* b = nullptr;
    ASSERT_EQ(dev().direct_sound()->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    voice().buffer = b;
    voice().bytes_per_sample = 1;
    buffer = dev().last_buffer();
    // Creating the buffer is itself a DirectSound call. Dropping it here lets the tests match the
    // log from its first entry.
    clear_log();
  }
  Sample3D& voice() { return g_pool[0]; }
  // The test double's view of the buffer bound to the voice, used to script failing results and to
  // inspect the memory, cursor and open locks.
  Buffer* buffer = nullptr;
};

// Every DirectSound call of the log is inside the host lock exactly when asked.
void expect_all_ds_calls_locked(const std::vector<Call>& log, bool locked) {
  // Counted so that an empty log fails instead of passing because there was nothing to check.
  int ds_calls = 0;
  for (const Call& c : log) {
    // Host entries are the preference queries and the lock calls themselves, so the rule about
    // being inside the lock does not apply to them.
    if (c.object == "host") continue;
    ++ds_calls;
    EXPECT_EQ(c.host_lock_held, locked) << describe(c);
  }
  EXPECT_GT(ds_calls, 0);
}

TEST_F(BracketTest, LockTakenAroundEachCallOnlyWhenPreference18IsSet) {
  // The value 7 shows that any nonzero preference asks for the lock, not just 1.
  for (int32_t pref : {1, 0, 7}) {
    SCOPED_TRACE("preference 18 = " + std::to_string(pref));
    host().set_preference(kPrefUseHostLock, pref);
    clear_log();
    reset_stream(voice());
    expect_all_ds_calls_locked(log(), pref != 0);
    EXPECT_FALSE(host().lock_ever_nested());
    EXPECT_EQ(host().lock_depth(), 0);
  }
}

// The preference is not set here, yet NUV_lock is expected, so the test depends on the fixture
// starting with it nonzero.
TEST_F(BracketTest, BracketAsksThePreferenceAtBothEnds) {
  reset_stream(voice());
  // Stop | Lock, Unlock (one bracket) | SetCurrentPosition
  EXPECT_TRUE(matches(log_without_noise(), {{"buffer1", "Stop"},
                                            {"buffer1", "Lock", {0, 32768, 0}},
                                            {"buffer1", "Unlock", {0, 32768, -1, 0}},
                                            {"buffer1", "SetCurrentPosition", {0}}}));
  const std::vector<Expect> bracket{{"host", "NUV_get_preference", {18}},
                                    {"host", "NUV_lock"},
                                    {"buffer1", "Stop"},
                                    {"host", "NUV_get_preference", {18}},
                                    {"host", "NUV_unlock"}};
  // Only the first bracket is compared, so the log is cut to its five entries: query, lock, Stop,
  // query, unlock.
  auto all = log();
  all.resize(bracket.size());
  EXPECT_TRUE(matches(all, bracket));
}

TEST_F(BracketTest, PreferenceChangedInsideABracketNeverUnbalancesTheLock) {
  // A bracket opened without the lock must not unlock, and one opened with it must.
  host().set_preference(kPrefUseHostLock, 0);
  // The returned value has to carry whether the lock was taken. If leaving went by the preference
  // alone, the change to 1 below would unlock a lock that was never acquired.
  DsBracket b = ds_enter();
  host().set_preference(kPrefUseHostLock, 1);
  ds_leave(b);
  EXPECT_EQ(host().lock_depth(), 0);
  EXPECT_FALSE(host().lock_ever_nested());
  // The preference is still 1 from above, so this bracket does take the lock. Leaving must release
  // it although the preference has become 0, or the depth would stay at 1.
  b = ds_enter();
  host().set_preference(kPrefUseHostLock, 0);
  ds_leave(b);
  EXPECT_EQ(host().lock_depth(), 0);
}

TEST_F(BracketTest, LostBufferIsRestoredAndTheCallMadeAgain) {
  // Two lost results followed by normal success give three Stop calls with a Restore after each of
  // the first two. The single lost result for SetCurrentPosition gives two calls and one Restore.
  buffer->script().push("Stop", {DSERR_BUFFERLOST, DSERR_BUFFERLOST});
  buffer->script().push("SetCurrentPosition", {DSERR_BUFFERLOST});
  reset_stream(voice());
  EXPECT_TRUE(matches(log_without_noise(), {{"buffer1", "Stop"},
                                            {"buffer1", "Restore"},
                                            {"buffer1", "Stop"},
                                            {"buffer1", "Restore"},
                                            {"buffer1", "Stop"},
                                            {"buffer1", "Lock", {0, 32768, 0}},
                                            {"buffer1", "Unlock"},
                                            {"buffer1", "SetCurrentPosition", {0}},
                                            {"buffer1", "Restore"},
                                            {"buffer1", "SetCurrentPosition", {0}}}));
  // Each call and each Restore has a bracket of its own.
  int locks = 0;
  for (auto& c : log()) locks += c.method == "NUV_lock";
  // Stop takes 3 calls and 2 restores, Lock with Unlock shares one bracket, and SetCurrentPosition
  // takes 2 calls and 1 restore, so 5 + 1 + 3 = 9 host locks.
  EXPECT_EQ(locks, (3 + 2) + 1 + (2 + 1));
  EXPECT_FALSE(host().lock_ever_nested());
}

// Unlike Stop and SetCurrentPosition, a failed Lock is followed by its Restore before the bracket
// closes. No Unlock follows the failed Lock, and the second attempt opens a new bracket that holds
// both Lock and Unlock.
TEST_F(BracketTest, SilenceLockRestoresInsideItsOwnBracket) {
  buffer->script().push("Lock", {DSERR_BUFFERLOST});
  reset_stream(voice());
  EXPECT_TRUE(matches(log(), {
      {"host", "NUV_get_preference", {18}}, {"host", "NUV_lock"}, {"buffer1", "Stop"},
      {"host", "NUV_get_preference", {18}}, {"host", "NUV_unlock"},
      {"host", "NUV_get_preference", {18}}, {"host", "NUV_lock"}, {"buffer1", "Lock"},
      {"buffer1", "Restore"},
      {"host", "NUV_get_preference", {18}}, {"host", "NUV_unlock"},
      {"host", "NUV_get_preference", {18}}, {"host", "NUV_lock"}, {"buffer1", "Lock"},
      {"buffer1", "Unlock"},
      {"host", "NUV_get_preference", {18}}, {"host", "NUV_unlock"},
      {"host", "NUV_get_preference", {18}}, {"host", "NUV_lock"},
      {"buffer1", "SetCurrentPosition", {0}},
      {"host", "NUV_get_preference", {18}}, {"host", "NUV_unlock"},
  }));
}

TEST_F(BracketTest, RetryIsBoundedAndTheCallThenCountsAsFailed) {
  struct Case {
    const char* method;
  };
  for (Case c : {Case{"Stop"}, Case{"Lock"}, Case{"SetCurrentPosition"}}) {
    SCOPED_TRACE(c.method);
    // The queue is meant to outlast the retry bound, so the call fails on every attempt and only
    // the bound can end the loop.
    buffer->script().push(c.method, std::vector<HRESULT>(100, DSERR_BUFFERLOST));
    clear_log();
    reset_stream(voice());
    int calls = 0;
    int restores = 0;
    for (auto& call : log()) {
      calls += call.method == c.method;
      restores += call.method == "Restore";
    }
    EXPECT_EQ(restores, kMaxLostBufferRetries);
    // One first attempt plus one more after each Restore, hence one call more than there are
    // restores.
    EXPECT_EQ(calls, kMaxLostBufferRetries + 1);
    EXPECT_EQ(host().lock_depth(), 0);
    // The rest of the reset still runs and the stream counters are cleared.
    EXPECT_EQ(voice().last_play_cursor, kNoCursor);
    // Leftover failures would spoil the next case: a Stop still scripted to fail would add
    // restores to the count taken for Lock.
    while (buffer->script().next(c.method) != DS_OK) {
    }  // drop what the bound left unused
  }
}

TEST_F(BracketTest, ResetStreamSilencesRewindsAndStops) {
  struct Case {
    int32_t bytes_per_sample;
    uint8_t silence;
  };
  // Unsigned 8-bit samples are silent at 0x80 and signed 16-bit samples at 0. A size of 0 is
  // treated like 8-bit. Each case expects a byte different from the one the previous case left
  // behind, so a skipped fill would show.
  for (Case c : {Case{1, 0x80}, Case{2, 0x00}, Case{0, 0x80}}) {
    SCOPED_TRACE(c.bytes_per_sample);
    // Only the voice's field changes while the buffer keeps its 8-bit format, so the silence byte
    // must come from the voice.
    voice().bytes_per_sample = c.bytes_per_sample;
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    buffer->set_play_cursor(12345);
    // Nonzero counters and a moved cursor are planted so that the checks below can tell a real
    // reset from values that were already clear.
    voice().drain_count = 3;
    voice().last_play_cursor = 77;
    reset_stream(voice());
    EXPECT_FALSE(buffer->playing());
    EXPECT_EQ(buffer->play_cursor(), 0u);
    EXPECT_EQ(std::count(buffer->memory().begin(), buffer->memory().end(), c.silence),
              static_cast<long>(kStreamBufferBytes));
    EXPECT_EQ(voice().drain_count, 0);
    EXPECT_EQ(voice().last_play_cursor, kNoCursor);
    EXPECT_EQ(buffer->outstanding_locks(), 0);
  }
}

TEST_F(BracketTest, ShortWholeBufferLockIsHandedBackUnfilled) {
  // The next Lock yields 1000 bytes rather than the whole 32768. The region must still be
  // unlocked, but nothing is written, so the first byte keeps the 0xEE the buffer started with.
  buffer->short_lock_next(1000);
  reset_stream(voice());
  EXPECT_EQ(buffer->outstanding_locks(), 0);
  EXPECT_EQ(buffer->memory()[0], 0xEE) << "a short region is not filled";
}

TEST_F(BracketTest, NoBufferOnlyClearsTheCounters) {
  // Only slot 0 was given a buffer in SetUp, so this voice has none and the reset must make no
  // call at all, not even a preference query.
  Sample3D& v = g_pool[1];
  v.drain_count = 2;
  v.last_play_cursor = 5;
  reset_stream(v);
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(v.drain_count, 0);
  EXPECT_EQ(v.last_play_cursor, kNoCursor);
}

}  // namespace
}  // namespace scripted

namespace scripted {
namespace {

using SessionBracketTest = ProviderTest;

// A whole session, with every kind of DirectSound call the provider makes: each one
// is inside the host lock exactly when preference 18 asks for it, and never nested.
TEST_F(SessionBracketTest, EveryCallOfASessionIsBracketedAndNoneNests) {
  for (int32_t pref : {1, 0}) {
    SCOPED_TRACE("preference 18 = " + std::to_string(pref));
    // Each pass starts from a clean provider, so the second one repeats the whole session with the
    // other preference value.
    reset_provider_state();
    host().set_preference(kPrefUseHostLock, pref);
    clear_log();
    ASSERT_EQ(KEV_activate(1), KEV_OK);
    KEV_set_3D_speaker_type(1);
    // 60000 bytes exceed the 32768-byte stream buffer, so the sample cannot be loaded in one go
    // and the timer ticks have streaming work to do.
    std::vector<uint8_t> data(60000, 0x11);
    Sample3D* v = KEV_allocate_3D_sample_handle();
    ASSERT_NE(v, nullptr);
    const SampleInfo info{kFormatLinearPcm, data.data(), 60000, 22050, 16, 1};
    ASSERT_EQ(KEV_set_3D_sample_data(v, &info), 1);
    ObjectKind* me = KEV_3D_open_listener();
    KEV_set_3D_position(me, 1, 2, 3);
    KEV_set_3D_position(&v->kind, 4, 5, 6);
    KEV_set_3D_velocity(&v->kind, 0, 0, 1, 0.01f);
    KEV_3D_auto_update_position(&v->kind, 1);
    KEV_set_3D_sample_cone(v, 30, 90, 64);
    KEV_set_3D_sample_distances(v, 50, 2);
    KEV_set_3D_sample_playback_rate(v, 44100);
    KEV_set_3D_sample_loop_count(v, 2);
    KEV_start_3D_sample(v);
    Buffer* b = dev().last_buffer();
    // The cursor jumps between the two halves of the buffer, whose midpoint is 16384, so each tick
    // finds that playback has moved on by about half a buffer.
    for (DWORD cursor : {100u, 17000u, 200u, 17000u, 300u, 17000u, 400u}) {
      b->set_play_cursor(cursor);
      host().advance_clock(50);
      ASSERT_TRUE(host().fire(host().timer_with_frequency(20)));
      ASSERT_TRUE(host().fire(host().timer_with_period(100000)));
    }
    KEV_stop_3D_sample(v);
    KEV_resume_3D_sample(v);
    KEV_end_3D_sample(v);
    KEV_release_3D_sample_handle(v);
    ASSERT_EQ(KEV_activate(0), KEV_OK);

    // Collects the names of the calls seen. The lock check says nothing about a method that was
    // never called, so the list below proves that each kind was reached.
    std::set<std::string> methods;
    for (const Call& c : log()) {
      if (c.object == "host") continue;
      methods.insert(c.method);
      EXPECT_EQ(c.host_lock_held, pref != 0) << describe(c);
    }
    EXPECT_FALSE(host().lock_ever_nested());
    EXPECT_EQ(host().lock_depth(), 0);
    // The stream service and the updater never touch the host mutex.
    EXPECT_FALSE(host().mutex_touched_by_timer());
    // The session did reach every kind of call.
    for (const char* m : {"QueryInterface", "SetPosition", "SetOrientation", "SetVelocity",
                          "SetSpeakerConfig", "CreateSoundBuffer", "SetMaxDistance",
                          "SetMinDistance", "CommitDeferredSettings", "SetConeAngles",
                          "SetConeOutsideVolume", "SetConeOrientation", "SetVolume",
                          "SetFrequency", "Lock", "Unlock", "Play", "Stop",
                          "SetCurrentPosition", "GetCurrentPosition", "Release"})
      EXPECT_TRUE(methods.count(m)) << m;
    EXPECT_TRUE(dev().unbalanced().empty());
  }
}

// The host lock serialises DirectSound use across threads: an application call's
// bracket waits while the stream service, on the timer thread, is inside its own.
TEST_F(SessionBracketTest, AnApplicationBracketWaitsForTheTimerThreadsBracket) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 60000);
  ASSERT_NE(v, nullptr);
  KEV_start_3D_sample(v);
  std::atomic<bool> inside{false};
  std::atomic<bool> volume_set{false};
  // Runs on the timer thread from within GetCurrentPosition, so the service's bracket stays open
  // for as long as this hook spins.
  dev().on_get_position = [&](Buffer&) {
    inside = true;
    // Held inside the bracket until the application call waits for the host lock
    // (or has got past it without waiting, which the order below then shows).
    while (host().lock_waiters() == 0 && !volume_set) std::this_thread::yield();
  };
  // Clears earlier entries so that the positions searched for below come from the two competing
  // calls.
  clear_log();
  std::thread timer([] { stream_service(0); });
  while (!inside) std::this_thread::yield();
  // With the lock working, this blocks until the service leaves its bracket. Becoming a waiter is
  // what lets the hook return.
  KEV_set_3D_sample_volume(v, 64);
  // If the call above got through without waiting, this flag frees the hook, so the test fails on
  // the order instead of hanging.
  volume_set = true;
  timer.join();
  // The hook refers to local variables of this test, so it must be gone before they are.
  dev().on_get_position = nullptr;

  const auto calls = log();
  // The log size stands for "not found", which the two ASSERT_LT checks rely on.
  size_t service_unlock = calls.size();
  size_t set_volume = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].method == "GetCurrentPosition") {
      // Finds the first unlock after the first GetCurrentPosition. Once it is found the loop
      // condition is false, so later position queries cannot move it.
      for (size_t j = i; j < calls.size() && service_unlock == calls.size(); ++j)
        if (calls[j].method == "NUV_unlock") service_unlock = j;
    }
    if (calls[i].method == "SetVolume") set_volume = i;
  }
  ASSERT_LT(service_unlock, calls.size());
  ASSERT_LT(set_volume, calls.size());
  EXPECT_GT(set_volume, service_unlock) << "SetVolume ran inside the service's bracket";
  EXPECT_FALSE(host().lock_ever_nested());
  EXPECT_EQ(host().lock_depth(), 0);
}

// Both timers on a thread of their own while application calls run: every DirectSound
// call of either side is inside the host lock, no thread nests it, and no side waits
// for a gate while holding it (which, with a real lock, would hang here).
TEST_F(SessionBracketTest, TimerThreadAndApplicationCallsTogether) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 200000);
  ASSERT_NE(v, nullptr);
  ObjectKind* me = KEV_3D_open_listener();
  KEV_set_3D_velocity_vector(&v->kind, 0.01f, 0, 0);
  KEV_3D_auto_update_position(&v->kind, 1);
  KEV_set_3D_velocity_vector(me, 0, 0.01f, 0);
  KEV_3D_auto_update_position(me, 1);
  KEV_start_3D_sample(v);
  Buffer* b = dev().last_buffer();
  std::atomic<bool> stop{false};
  std::thread timer([&] {
    DWORD cursor = 0;
    while (!stop) {
      // Steps of 9000 wrap at 32768, giving 9000, 18000, 27000, 3232 and so on, so the cursor
      // lands at varying places in the buffer.
      cursor = (cursor + 9000) % kStreamBufferBytes;
      b->set_play_cursor(cursor);
      host().advance_clock(50);
      // The timer bodies are called directly, so both run in a fixed order on this one thread and
      // compete only with the application calls.
      stream_service(0);
      position_updater(0);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  for (int i = 0; i < 200; ++i) {
    KEV_set_3D_sample_volume(v, i % 128);
    KEV_set_3D_sample_cone(v, 90, 180, i % 128);
    KEV_set_3D_position(me, float(i), 0, 0);
    KEV_stop_3D_sample(v);
    KEV_resume_3D_sample(v);
    // Restarts from the beginning at i = 0, 40, 80, 120 and 160, mixing full restarts with the
    // stop and resume pairs.
    if (i % 40 == 0) KEV_start_3D_sample(v);
  }
  stop = true;
  // Joining first ensures that no tick is running while the voice is released and the provider
  // deactivated, and that the log is complete when it is read.
  timer.join();
  KEV_release_3D_sample_handle(v);
  ASSERT_EQ(KEV_activate(0), KEV_OK);

  for (const Call& c : log())
    if (c.object != "host") {
      // The lock is expected on every call without setting preference 18 here, so this too depends
      // on the fixture's nonzero starting value.
      EXPECT_TRUE(c.host_lock_held) << describe(c);
    }
  EXPECT_FALSE(host().lock_ever_nested());
  EXPECT_EQ(host().lock_depth(), 0);
  EXPECT_TRUE(dev().unbalanced().empty());
}

}  // namespace
}  // namespace scripted
