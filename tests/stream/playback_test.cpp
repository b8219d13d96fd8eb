// Start, stop, resume and end, the status query and the end-of-sample callback entry.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "platform/bracket.h"
#include "tests/stream/stream_test_support.h"
#include "tests/voice/brackets.h"

namespace scripted {
namespace {

using PlaybackTest = StreamTest;

// The tests compare only the addresses of these two functions and never run them, so empty bodies
// are enough.
void KEV_CALL first_callback(uintptr_t) {}
void KEV_CALL second_callback(uintptr_t) {}

TEST_F(PlaybackTest, StartResetsFillsBothHalvesAndPlays) {
  Sample3D* v = voice(8, 22050, 100000);
  // A leftover position and drain count make the resets visible: start has to put the position
  // back to 0 before filling and clear the count.
  v->position = 5000;
  v->drain_count = 3;
  KEV_start_3D_sample(v);
  EXPECT_TRUE(matches(log_without_noise(), {
                                               {"buffer1", "Stop"},
                                               {"buffer1", "Lock", {0, 32768, 0}},
                                               {"buffer1", "Unlock", {0, 32768}},
                                               {"buffer1", "SetCurrentPosition", {0}},
                                               {"buffer1", "Lock", {0, 16384, 0}},
                                               {"buffer1", "Unlock", {0, 16384}},
                                               {"buffer1", "Lock", {16384, 16384, 0}},
                                               {"buffer1", "Unlock", {16384, 16384}},
                                               {"buffer1", "Play", {0, 0, DSBPLAY_LOOPING}},
                                           }));
  using B = std::vector<std::string>;
  // The silencing Lock and Unlock share one bracket, while each refill's Lock and Unlock fall into
  // two separate ones. The flat call list above cannot tell these apart.
  EXPECT_EQ(brackets(log()), (std::vector<B>{{"buffer1.Stop"},
                                             {"buffer1.Lock", "buffer1.Unlock"},
                                             {"buffer1.SetCurrentPosition"},
                                             {"buffer1.Lock"},
                                             {"buffer1.Unlock"},
                                             {"buffer1.Lock"},
                                             {"buffer1.Unlock"},
                                             {"buffer1.Play"}}));
  EXPECT_EQ(buffer->memory(), expand(data_of(v), {bytes(0, 32768)}));  // rewound to 0
  EXPECT_EQ(v->status, SAMPLE_PLAYING);
  // Two halves of 16384 bytes were copied from offset 0. The position counts bytes copied into the
  // buffer, not bytes heard.
  EXPECT_EQ(v->position, 32768u);
  EXPECT_EQ(v->drain_count, 0);
  EXPECT_EQ(v->last_play_cursor, kNoCursor);
  EXPECT_EQ(v->gate.load(), 0);
  EXPECT_TRUE(buffer->playing());
  // Tests enter with the host mutex held, and start must return with it still held by the same
  // thread.
  EXPECT_TRUE(host().mutex_held_by_this_thread());
  EXPECT_FALSE(host().lock_ever_nested());
}

TEST_F(PlaybackTest, LostPlayIsRestoredAndRetried) {
  Sample3D* v = voice(8, 22050, 1000);
  // One scripted loss: the first Play reports a lost buffer and the retry after Restore succeeds.
  buffer->script().push("Play", {DSERR_BUFFERLOST});
  KEV_start_3D_sample(v);
  const auto calls = log_without_noise();
  EXPECT_TRUE(matches(std::vector<Call>(calls.end() - 3, calls.end()),
                      {{"buffer1", "Play"}, {"buffer1", "Restore"}, {"buffer1", "Play"}}));
  EXPECT_TRUE(buffer->playing());
}

TEST_F(PlaybackTest, VoicesWithNothingToPlayAreNotStarted) {
  Sample3D* unbound = KEV_allocate_3D_sample_handle();
  Sample3D* empty = voice(8, 22050, 1000);
  // The length is zeroed after binding, so this voice has its buffer and only the empty data keeps
  // it from starting.
  empty->length = 0;
  Sample3D* freed = voice(8, 22050, 1000);
  KEV_release_3D_sample_handle(freed);
  // Binding and release make calls of their own. Clearing here leaves the final empty-log check to
  // cover start and resume alone.
  clear_log();
  for (Sample3D* v : {unbound, empty, freed}) {
    KEV_start_3D_sample(v);
    KEV_resume_3D_sample(v);
  }
  EXPECT_EQ(unbound->status, SAMPLE_DONE);
  EXPECT_EQ(empty->status, SAMPLE_DONE);
  EXPECT_EQ(freed->status, SAMPLE_FREE);
  EXPECT_TRUE(matches(log_without_noise(), {}));
}

TEST_F(PlaybackTest, StopKeepsThePositionAndResumeContinuesFromIt) {
  Sample3D* v = voice(8, 22050, 100000);
  KEV_start_3D_sample(v);
  refill_half(*v, 0, kHalfBytes);  // the service's work: 49152 bytes copied
  clear_log();
  KEV_stop_3D_sample(v);
  EXPECT_EQ(v->status, SAMPLE_STOPPED);
  // Start copied 32768 bytes and the refill 16384 more, which makes 49152. Stopping leaves that
  // count as it is.
  EXPECT_EQ(v->position, 49152u);
  EXPECT_TRUE(matches(log_without_noise(), {{"buffer1", "Stop"},
                                            {"buffer1", "Lock", {0, 32768}},
                                            {"buffer1", "Unlock"},
                                            {"buffer1", "SetCurrentPosition", {0}}}));
  // 0x80 is the zero level of unsigned 8-bit samples, so the whole buffer is silent, not just the
  // half last written.
  EXPECT_EQ(buffer->memory(), std::vector<uint8_t>(32768, 0x80));

  KEV_resume_3D_sample(v);
  EXPECT_EQ(v->status, SAMPLE_PLAYING);
  // Resume fills both halves from the kept position: 49152 + 32768 = 81920. It goes on after the
  // last byte copied, whether or not that byte had been heard.
  EXPECT_EQ(buffer->memory(), expand(data_of(v), {bytes(49152, 81920)}));
  EXPECT_EQ(v->position, 81920u);

  // Resuming a playing voice does nothing.
  clear_log();
  KEV_resume_3D_sample(v);
  EXPECT_TRUE(matches(log_without_noise(), {}));
}

TEST_F(PlaybackTest, OffsetIsWhereResumePlaysFromAndStartRewinds) {
  Sample3D* v = voice(8, 22050, 100000);
  KEV_set_3D_sample_offset(v, 7000);
  // The voice was never started, so resume also works as a first start that respects the offset.
  // Half 0 then holds bytes 7000 to 23384.
  KEV_resume_3D_sample(v);
  EXPECT_EQ(half_of(buffer, 0), expand(data_of(v), {bytes(7000, 7000 + kHalfBytes)}));
  // The resume moved the position on, so the offset is set again to give start something to
  // rewind.
  KEV_set_3D_sample_offset(v, 7000);
  KEV_start_3D_sample(v);
  EXPECT_EQ(half_of(buffer, 0), expand(data_of(v), {bytes(0, kHalfBytes)}));
}

TEST_F(PlaybackTest, EosSentVoiceIgnoresStopEndsOnEndAndResumesIntoSilence) {
  Sample3D* v = voice(8, 22050, 1000);
  KEV_start_3D_sample(v);
  // No tick runs in this test, so the flag is set by hand. With it the status is no longer exactly
  // SAMPLE_PLAYING, which is why stop leaves the voice alone and resume, a no-op on a plainly
  // playing voice, acts here.
  v->status = SAMPLE_PLAYING | SAMPLE_EOS_SENT;
  clear_log();
  KEV_stop_3D_sample(v);
  EXPECT_EQ(v->status, SAMPLE_PLAYING | SAMPLE_EOS_SENT);
  EXPECT_TRUE(matches(log_without_noise(), {}));

  KEV_resume_3D_sample(v);  // position is at the length: only silence is left
  EXPECT_EQ(v->status, SAMPLE_PLAYING);
  EXPECT_EQ(buffer->memory(), std::vector<uint8_t>(32768, 0x80));

  v->status = SAMPLE_PLAYING | SAMPLE_EOS_SENT;
  KEV_end_3D_sample(v);
  EXPECT_EQ(v->status, SAMPLE_DONE);
  EXPECT_FALSE(buffer->playing());
}

TEST_F(PlaybackTest, EstimateIsNeverRewoundByARestart) {
  // 4410 bytes of 16-bit at 22050 Hz play for 100 ms.
  Sample3D* v = voice(16, 22050, 4410);
  // An estimate of 0 lies behind the clock, so the first start counts from the clock: 1000 + 100 =
  // 1100.
  v->end_time = 0;
  host().set_clock(1000);
  KEV_start_3D_sample(v);
  EXPECT_EQ(v->end_time, 1100u);
  host().advance_clock(50);
  KEV_start_3D_sample(v);
  // At clock 1050 the old estimate of 1100 is the later of the two, so the new 100 ms go on top of
  // it. Counting from the clock would give 1150.
  EXPECT_EQ(v->end_time, 1200u);
}

TEST_F(PlaybackTest, StatusReportsDoneOnceAllDataHasPlayed) {
  struct Row {
    uint32_t status, position, end_time, clock, reported;
  };
  // Done is reported when the playing bit is set, the position has reached the length of 1000 and
  // the clock has reached the end time. Each row that keeps its status misses one of these, and
  // the EOS_SENT bit makes no difference to the outcome.
  const Row rows[] = {
      {SAMPLE_PLAYING, 1000, 2000, 2000, SAMPLE_DONE},  // the end time itself counts
      {SAMPLE_PLAYING, 1000, 2000, 1999, SAMPLE_PLAYING},
      {SAMPLE_PLAYING | SAMPLE_EOS_SENT, 1000, 2000, 2500, SAMPLE_DONE},
      {SAMPLE_PLAYING | SAMPLE_EOS_SENT, 1000, 2000, 1500, SAMPLE_PLAYING | SAMPLE_EOS_SENT},
      {SAMPLE_PLAYING, 999, 2000, 2500, SAMPLE_PLAYING},  // data still to copy
      {SAMPLE_STOPPED, 1000, 2000, 2500, SAMPLE_STOPPED},
      {SAMPLE_DONE, 1000, 2000, 2500, SAMPLE_DONE},
  };
  Sample3D* v = voice(8, 22050, 1000);
  for (const Row& r : rows) {
    v->status = r.status;
    v->position = r.position;
    v->end_time = r.end_time;
    host().set_clock(r.clock);
    EXPECT_EQ(KEV_3D_sample_status(v), r.reported) << std::hex << r.status << " at " << r.clock;
    EXPECT_EQ(v->status, r.status);  // the record is not changed
  }
  // With position 0 a voice never reports done.
  v->length = 0;
  // Position and length now match, and the clock (2500) is past the end time (2000) left by the
  // last row, so only the zero position can hold back the done report.
  v->position = 0;
  v->status = SAMPLE_PLAYING;
  EXPECT_EQ(KEV_3D_sample_status(v), SAMPLE_PLAYING);
  KEV_release_3D_sample_handle(v);
  EXPECT_EQ(KEV_3D_sample_status(v), SAMPLE_FREE);
}

TEST_F(PlaybackTest, SetEosReturnsTheCallbackItReplaces) {
  Sample3D* v = voice(8, 22050, 1000);
  EXPECT_EQ(KEV_set_3D_EOS(11, v, first_callback), nullptr);
  EXPECT_EQ(KEV_set_3D_EOS(22, v, second_callback), &first_callback);
  EXPECT_EQ(v->eos_client, 22u);
  EXPECT_EQ(KEV_set_3D_EOS(0, v, nullptr), &second_callback);
  // Whatever the status, and cleared again by allocation.
  KEV_set_3D_EOS(0, v, first_callback);
  KEV_release_3D_sample_handle(v);
  // Release leaves the callback in the record, so the setter still returns it for a free voice.
  EXPECT_EQ(KEV_set_3D_EOS(0, v, second_callback), &first_callback);
  Sample3D* again = KEV_allocate_3D_sample_handle();
  // The next check means something only if the same record is handed out again, since that is the
  // one holding second_callback.
  ASSERT_EQ(again, v);
  EXPECT_EQ(KEV_set_3D_EOS(0, v, nullptr), nullptr);
}

TEST_F(PlaybackTest, SetEosWaitsForATickHoldingTheVoice) {
  // Callback and client change together: while the service holds the voice's gate
  // (between reading the callback and its client value), the setter must wait.
  Sample3D* v = voice(8, 22050, 1000);
  KEV_set_3D_EOS(11, v, first_callback);
  ASSERT_TRUE(gate_try(*v));
  // The test thread gives up the host mutex, as the stream service never holds it.
  NUV_unlock_mutex();
  clear_log();
  // Also ends the wait loop below, so a setter that does not wait fails the test instead of
  // leaving it spinning.
  std::atomic<bool> returned{false};
  std::thread app([&] {
    // The setter is called under the host mutex, as an application's call would be. Had the test
    // thread kept the mutex, this thread would block here and never reach the gate.
    MutexHold hold;
    KEV_set_3D_EOS(22, v, second_callback);
    returned = true;
  });
  while (!returned && !a_caller_waits_at_a_gate()) std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(v->eos_callback, &first_callback);
  EXPECT_EQ(v->eos_client, 11u);
  // The gate has to be left before the join, because the setter cannot return until it gets the
  // gate.
  gate_leave(*v);
  app.join();
  NUV_lock_mutex();
  EXPECT_EQ(v->eos_callback, &second_callback);
  EXPECT_EQ(v->eos_client, 22u);
}

TEST_F(PlaybackTest, StopOfAVoiceThatEndsWhileItWaitsLeavesItDone) {
  Sample3D* v = voice(8, 22050, 1000);
  KEV_start_3D_sample(v);
  ASSERT_EQ(v->status, SAMPLE_PLAYING);
  ASSERT_TRUE(gate_try(*v));  // a service tick holds the voice
  NUV_unlock_mutex();
  clear_log();
  std::atomic<bool> returned{false};
  std::thread app([&] {
    MutexHold hold;
    // The voice is still playing when this call begins. Stop must judge the status after it has
    // the gate, or it would overwrite the tick's SAMPLE_DONE with SAMPLE_STOPPED.
    KEV_stop_3D_sample(v);
    returned = true;
  });
  while (!returned && !a_caller_waits_at_a_gate()) std::this_thread::yield();
  ASSERT_FALSE(returned.load()) << "the stop did not wait for the gate";
  v->status = SAMPLE_DONE;  // the tick's fourth exhausted refill ends the voice
  gate_leave(*v);
  app.join();
  NUV_lock_mutex();
  EXPECT_EQ(v->status, SAMPLE_DONE);
}

// The callback is a plain function that receives only its client value, so it records its calls in
// globals. Each case resets the count.
int g_cannot_play_calls = 0;
uintptr_t g_cannot_play_client = 0;
void KEV_CALL note_cannot_play(uintptr_t client) {
  ++g_cannot_play_calls;
  g_cannot_play_client = client;
}

// A start or resume that cannot make its buffer play (no buffer, or Play fails)
// leaves the voice done at once; its callback comes once, on the next tick, as for
// any other end, so an application chaining sounds on it is never left waiting.
class CannotPlayTest : public PlaybackTest {
 protected:
  // play_fails_once uses an error other than a lost buffer, so a single failure is final.
  // play_lost_for_ever has to outlast the retries.
  enum class Fault { play_fails_once, play_lost_for_ever, no_buffer };
  Sample3D* voice_with(Fault f) {
    if (f == Fault::no_buffer) {
      // The failure is queued before the data is bound, because binding is what creates the
      // buffer. The set call then returns 0, yet the voice can still be passed to start or resume.
      dev().script().push("DirectSound.CreateSoundBuffer", {DSERR_OUTOFMEMORY});
      Sample3D* v = KEV_allocate_3D_sample_handle();
      std::vector<uint8_t>& d = data_.emplace_back(100000, 0x33);
      SampleInfo info{kFormatLinearPcm, d.data(), uint32_t(d.size()), 22050, 8, 1};
      EXPECT_EQ(KEV_set_3D_sample_data(v, &info), 0);
      return v;
    }
    Sample3D* v = voice(8, 22050, 100000);
    if (f == Fault::play_fails_once) buffer->script().push("Play", {DSERR_GENERIC});
    // One loss for the first attempt and one for each allowed retry, so no attempt is left that
    // could succeed.
    if (f == Fault::play_lost_for_ever)
      buffer->script().push("Play",
                            std::vector<HRESULT>(kMaxLostBufferRetries + 1, DSERR_BUFFERLOST));
    return v;
  }
  // Fires the 20 Hz service timer once. A failed ASSERT_TRUE here leaves only this helper, and the
  // calling test goes on.
  void tick() { ASSERT_TRUE(host().fire(host().timer_with_frequency(20))); }
  // SampleInfo carries only a pointer, so the bytes are kept for the life of the fixture. Growing
  // a deque at its end does not move the elements already in it.
  std::deque<std::vector<uint8_t>> data_;
};

TEST_F(CannotPlayTest, ItIsDoneAtOnceAndCallsBackOnceOnTheNextTick) {
  struct Case {
    const char* name;
    Fault fault;
    void(KEV_CALL* entry)(Sample3D*);
  };
  const Case cases[] = {
      {"start, Play fails once", Fault::play_fails_once, KEV_start_3D_sample},
      {"start, Play lost for ever", Fault::play_lost_for_ever, KEV_start_3D_sample},
      {"start, no buffer", Fault::no_buffer, KEV_start_3D_sample},
      {"resume, Play fails once", Fault::play_fails_once, KEV_resume_3D_sample},
      {"resume, no buffer", Fault::no_buffer, KEV_resume_3D_sample},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample3D* v = voice_with(c.fault);
    KEV_set_3D_EOS(77, v, note_cannot_play);
    g_cannot_play_calls = 0;
    c.entry(v);
    EXPECT_EQ(v->status, SAMPLE_DONE);
    EXPECT_EQ(KEV_3D_sample_status(v), SAMPLE_DONE);
    EXPECT_EQ(KEV_active_3D_sample_count(), 0);
    EXPECT_EQ(g_cannot_play_calls, 0);  // not on the caller's thread
    tick();
    EXPECT_EQ(g_cannot_play_calls, 1);
    EXPECT_EQ(g_cannot_play_client, 77u);
    // A second tick shows that delivering the callback also clears it as pending.
    tick();
    EXPECT_EQ(g_cannot_play_calls, 1);
    KEV_release_3D_sample_handle(v);
  }
}

TEST_F(CannotPlayTest, TheCallbackIsDroppedIfTheVoiceMovesOnFirst) {
  struct Case {
    const char* name;
    // What happens to the voice between the failed start and the next tick; each of these must
    // cancel the pending callback.
    std::function<void(Sample3D*)> then;
  };
  std::vector<uint8_t> other(100000, 0x44);
  SampleInfo info{kFormatLinearPcm, other.data(), uint32_t(other.size()), 22050, 8, 1};
  const Case cases[] = {
      {"started again", [](Sample3D* v) { KEV_start_3D_sample(v); }},
      {"ended", [](Sample3D* v) { KEV_end_3D_sample(v); }},
      {"released", [](Sample3D* v) { KEV_release_3D_sample_handle(v); }},
      {"rebound",
       [&](Sample3D* v) {
         KEV_set_3D_sample_data(v, &info);
         // Sets the callback again after rebinding, so a count of 0 cannot be put down to a
         // missing callback.
         KEV_set_3D_EOS(77, v, note_cannot_play);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the first Play fails, so in the "started again" case the second start succeeds. Its
    // 100000 bytes last about 4.5 seconds, so the tick finds no real end to report.
    Sample3D* v = voice_with(Fault::play_fails_once);
    KEV_set_3D_EOS(77, v, note_cannot_play);
    g_cannot_play_calls = 0;
    KEV_start_3D_sample(v);
    ASSERT_EQ(v->status, SAMPLE_DONE);
    c.then(v);
    tick();
    EXPECT_EQ(g_cannot_play_calls, 0);
    KEV_release_3D_sample_handle(v);
  }
}

}  // namespace
}  // namespace scripted
