// The stream service: which half a cursor reading refills, voices it passes by,
// and when and how the end-of-sample callback is made.
#include <atomic>
#include <thread>

#include "tests/stream/stream_test_support.h"

namespace scripted {
namespace {

using StreamServiceTest = StreamTest;

struct CursorRow {
  uint32_t status;
  uint32_t last, play;
  std::vector<int> refilled;
  uint32_t last_after;
};

TEST_F(StreamServiceTest, CursorReadingsRefillTheHalfJustLeft) {
  const uint32_t P = SAMPLE_PLAYING;
  const CursorRow rows[] = {
      {P, 16000, 16384, {}, 16384},  // 16384 is still half 0
      {P, 16384, 16385, {0}, 16385},
      {P, 100, 20000, {0}, 20000},
      {P, 30000, 100, {1}, 100},  // wrapped
      {P, 20000, 16384, {1}, 16384},
      {P, 20000, 30000, {}, 30000},
      {P, 5000, 5000, {}, 5000},
      {P, 20000, 20000, {}, 20000},
      {P, kNoCursor, 20000, {}, 20000},  // first look after a start: only recorded
      {P | SAMPLE_EOS_SENT, 100, 20000, {0}, 20000},
      {SAMPLE_STOPPED, 100, 20000, {}, kNoCursor},
      {SAMPLE_DONE, 30000, 100, {}, kNoCursor},
  };
  Sample3D* v = voice(8, 22050, 1000000);
  KEV_start_3D_sample(v);
  for (const CursorRow& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << r.status << std::dec << " " << r.last << " -> " << r.play);
    v->status = r.status;
    v->last_play_cursor = r.last;
    buffer->set_play_cursor(r.play);
    clear_log();
    stream_service(0);
    EXPECT_EQ(refilled_halves(log()), r.refilled);
    EXPECT_EQ(v->last_play_cursor, r.last_after);
    EXPECT_EQ(v->gate.load(), 0);
  }
}

TEST_F(StreamServiceTest, FailedCursorReadIsForgottenAndBusyVoiceKeepsItsReading) {
  Sample3D* v = voice(8, 22050, 100000);
  KEV_start_3D_sample(v);
  v->last_play_cursor = 100;
  buffer->set_play_cursor(20000);
  buffer->script().push("GetCurrentPosition", {DSERR_INVALIDCALL});
  clear_log();
  stream_service(0);
  EXPECT_EQ(v->last_play_cursor, kNoCursor);
  EXPECT_TRUE(matches(log_without_noise(), {{"buffer1", "GetCurrentPosition"}}));
  EXPECT_TRUE(log_without_noise()[0].host_lock_held);
  stream_service(0);  // measured afresh
  EXPECT_EQ(v->last_play_cursor, 20000u);
  EXPECT_TRUE(refilled_halves(log()).empty());

  // A voice whose gate is held elsewhere is passed by untouched.
  v->gate.store(1);
  buffer->set_play_cursor(100);
  clear_log();
  stream_service(0);
  EXPECT_TRUE(matches(log_without_noise(), {}));
  EXPECT_EQ(v->last_play_cursor, 20000u);
  EXPECT_EQ(v->gate.load(), 1);
  v->gate.store(0);
  stream_service(0);
  EXPECT_EQ(refilled_halves(log()), std::vector<int>{1});

  // Only a negative result is a failure: a positive one is a reading like any other.
  buffer->set_play_cursor(20000);
  buffer->script().push("GetCurrentPosition", {static_cast<HRESULT>(1)});
  clear_log();
  stream_service(0);
  EXPECT_EQ(refilled_halves(log()), std::vector<int>{0});
  EXPECT_EQ(v->last_play_cursor, 20000u);
}

struct Recorded {
  int calls = 0;
  uintptr_t client = 0;
  uint32_t clock = 0;
  int32_t gate_during_call = -1;
  uint32_t status_during_call = 0;
};
Recorded g_recorded;
Sample3D* g_watched = nullptr;

void KEV_CALL record_callback(uintptr_t client) {
  ++g_recorded.calls;
  g_recorded.client = client;
  g_recorded.clock = Host::get().clock();
  g_recorded.gate_during_call = g_watched->gate.load();
  g_recorded.status_during_call = g_watched->status;
}

// Cursor readings that take the 1000-byte sample once round its buffer and on.
const uint32_t kReadings[] = {0, 100, 20000, 100, 20000, 100, 20000};

TEST_F(StreamServiceTest, ShortSampleCallsBackOnceAtItsEndTimeThenEnds) {
  Sample3D* v = voice(8, 22050, 1000);
  g_watched = v;
  g_recorded = {};
  v->end_time = 0;
  KEV_set_3D_EOS(0xC11E, v, record_callback);
  host().set_clock(10000);
  KEV_start_3D_sample(v);
  EXPECT_EQ(v->end_time, 10045u);

  // Ticks 50 ms apart: the first at or after 10045 makes the call.
  std::vector<int> refills;
  for (size_t tick = 0; tick < std::size(kReadings); ++tick) {
    host().set_clock(10000 + 25 + 50 * static_cast<uint32_t>(tick));
    buffer->set_play_cursor(kReadings[tick]);
    clear_log();
    stream_service(0);
    for (int h : refilled_halves(log())) refills.push_back(h);
    if (tick == 0) {
      EXPECT_EQ(g_recorded.calls, 0);
      EXPECT_EQ(v->status, SAMPLE_PLAYING);
    }
    if (tick == 1) {
      EXPECT_EQ(g_recorded.calls, 1);
      EXPECT_EQ(g_recorded.clock, 10075u);
      EXPECT_EQ(v->status, SAMPLE_PLAYING | SAMPLE_EOS_SENT);
    }
  }
  // Four refills after the start: the fourth ends the voice, with no second call.
  EXPECT_EQ(refills, (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(g_recorded.calls, 1);
  EXPECT_EQ(g_recorded.client, 0xC11Eu);
  EXPECT_EQ(g_recorded.gate_during_call, 0);
  EXPECT_EQ(v->status, SAMPLE_DONE);
  EXPECT_FALSE(buffer->playing());
}

TEST_F(StreamServiceTest, EndTimeCallComesAtTheEndTimeItselfNotBefore) {
  Sample3D* v = voice(8, 22050, 1000);
  g_watched = v;
  g_recorded = {};
  v->end_time = 0;
  KEV_set_3D_EOS(3, v, record_callback);
  host().set_clock(10000);
  KEV_start_3D_sample(v);
  ASSERT_EQ(v->end_time, 10045u);
  host().set_clock(10044);
  stream_service(0);
  EXPECT_EQ(g_recorded.calls, 0);
  EXPECT_EQ(v->status, SAMPLE_PLAYING);
  host().set_clock(10045);
  stream_service(0);
  EXPECT_EQ(g_recorded.calls, 1);
  EXPECT_EQ(g_recorded.status_during_call, SAMPLE_PLAYING | SAMPLE_EOS_SENT);
}

TEST_F(StreamServiceTest, WithoutTheEndTimeCallTheFourthRefillCallsBack) {
  // No callback while the end time passes: the record stays 4; a callback set
  // afterwards is then made by the refill that ends the voice.
  for (const bool late_callback : {false, true}) {
    SCOPED_TRACE(late_callback);
    Sample3D* v = voice(8, 22050, 1000);
    g_watched = v;
    g_recorded = {};
    host().set_clock(10000);
    KEV_start_3D_sample(v);
    for (size_t tick = 0; tick < std::size(kReadings); ++tick) {
      host().set_clock(10200 + 50 * static_cast<uint32_t>(tick));
      buffer->set_play_cursor(kReadings[tick]);
      // Set only now, after the end time has passed unseen.
      if (late_callback && tick == 5) KEV_set_3D_EOS(7, v, record_callback);
      stream_service(0);
      if (tick < 4) {
        EXPECT_EQ(v->status, SAMPLE_PLAYING);
      }
    }
    EXPECT_EQ(v->status, SAMPLE_DONE);
    EXPECT_EQ(g_recorded.calls, late_callback ? 1 : 0);
    if (late_callback) {
      EXPECT_EQ(g_recorded.client, 7u);
      EXPECT_EQ(g_recorded.gate_during_call, 0);
      EXPECT_EQ(g_recorded.status_during_call, SAMPLE_DONE);
    }
    KEV_release_3D_sample_handle(v);
  }
}

TEST_F(StreamServiceTest, ResumedEosVoiceCallsBackAgainOnTheFirstTick) {
  Sample3D* v = voice(8, 22050, 1000);
  g_watched = v;
  g_recorded = {};
  KEV_set_3D_EOS(1, v, record_callback);
  host().set_clock(10000);
  KEV_start_3D_sample(v);
  host().set_clock(10100);
  stream_service(0);
  ASSERT_EQ(g_recorded.calls, 1);
  KEV_resume_3D_sample(v);
  EXPECT_EQ(v->status, SAMPLE_PLAYING);
  stream_service(0);
  EXPECT_EQ(g_recorded.calls, 2);
}

TEST_F(StreamServiceTest, LoopingVoiceNeverEnds) {
  Sample3D* v = voice(8, 22050, 1000);
  g_watched = v;
  g_recorded = {};
  KEV_set_3D_sample_loop_count(v, 0);
  KEV_set_3D_EOS(1, v, record_callback);
  KEV_start_3D_sample(v);
  for (int tick = 0; tick < 40; ++tick) {
    host().advance_clock(50);
    buffer->set_play_cursor(tick % 2 == 0 ? 20000 : 100);
    stream_service(0);
  }
  EXPECT_EQ(v->status, SAMPLE_PLAYING);
  EXPECT_EQ(g_recorded.calls, 0);
}

std::atomic<int> g_concurrent_calls{0};
void KEV_CALL counting_callback(uintptr_t) { ++g_concurrent_calls; }

// Application calls on the test thread while the service ticks on another, as the
// host timer thread does. After each call the test waits for the tick under way to
// finish, then checks the status against the callbacks made, as a serial order of
// the call and the ticks allows: a stop that found the voice playing leaves it
// stopped with no callback; one that came after a tick had signalled the end (0x104,
// or done by the fourth refill) leaves it so, with exactly one callback.
TEST_F(StreamServiceTest, EntriesAndTheServiceShareAVoiceSafely) {
  Sample3D* v = voice(8, 22050, 1000);
  g_concurrent_calls = 0;
  KEV_set_3D_EOS(reinterpret_cast<uintptr_t>(v), v, counting_callback);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> ticks{0};
  std::thread timer([&] {
    uint32_t cursor = 0;
    while (!stop) {
      host().advance_clock(50);
      cursor = (cursor + 9000) % 32768;
      buffer->set_play_cursor(cursor);
      stream_service(0);
      ++ticks;
    }
  });
  // Returns once the tick that may be running now (and its callback) has finished.
  auto settle = [&] {
    const uint64_t seen = ticks;
    while (ticks < seen + 2) std::this_thread::yield();
  };
  int stopped = 0, signalled = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int before = g_concurrent_calls;
    KEV_start_3D_sample(v);
    std::this_thread::yield();
    if (round % 2 == 0) {
      KEV_end_3D_sample(v);
      EXPECT_EQ(v->status, SAMPLE_DONE);
      settle();
      EXPECT_EQ(v->status, SAMPLE_DONE);
      EXPECT_LE(g_concurrent_calls - before, 1);
      EXPECT_FALSE(buffer->playing());
    } else {
      KEV_stop_3D_sample(v);
      const uint32_t s = v->status;
      settle();
      const int calls = g_concurrent_calls - before;
      if (s == SAMPLE_STOPPED) {
        ++stopped;
        EXPECT_EQ(calls, 0) << "stopped, yet its end was signalled";
        EXPECT_EQ(v->status, SAMPLE_STOPPED);
        EXPECT_FALSE(buffer->playing());
      } else {
        ++signalled;
        EXPECT_TRUE(s == (SAMPLE_PLAYING | SAMPLE_EOS_SENT) || s == SAMPLE_DONE) << std::hex << s;
        EXPECT_EQ(calls, 1) << std::hex << s;
      }
    }
  }
  stop = true;
  timer.join();
  EXPECT_EQ(v->gate.load(), 0);
  EXPECT_EQ(buffer->outstanding_locks(), 0);
  RecordProperty("stops_before_the_end", stopped);
  RecordProperty("stops_after_the_end", signalled);
}

}  // namespace
}  // namespace scripted
