// Moving objects by their velocities: the threshold, the updater's choice of
// voices, the listener after the voices, and voices busy elsewhere.
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "tests/stream/stream_test_support.h"

namespace scripted {
namespace {

using UpdaterTest = StreamTest;

float x_of(ObjectKind* o) {
  float x = 0, y = 0, z = 0;
  KEV_3D_position(o, &x, &y, &z);
  return x;
}

// Velocity is in units per millisecond and one updater call counts as 100 ms however soon it
// comes: 0.01 * 100 moves x by 1, so two calls give 2. A voice that is done, or still playing with
// its end already reported, stays at 0.
TEST_F(UpdaterTest, OnlyPlayingOrStoppedVoicesMoveEachCall) {
  struct Row {
    uint32_t status;
    float x_after_two_calls;
  };
  const Row rows[] = {{SAMPLE_PLAYING, 2.0f},
                      {SAMPLE_STOPPED, 2.0f},
                      {SAMPLE_DONE, 0.0f},
                      {SAMPLE_PLAYING | SAMPLE_EOS_SENT, 0.0f}};
  Sample3D* v = voice(8, 22050, 1000);
  KEV_set_3D_velocity_vector(&v->kind, 0.01f, 0, 0);
  KEV_3D_auto_update_position(&v->kind, 1);
  for (const Row& r : rows) {
    // Back to 0 for each row, since all rows share one voice and x would otherwise carry over.
    KEV_set_3D_position(&v->kind, 0, 0, 0);
    // Written straight into the voice, so the updater's choice is tested without any playback
    // having to reach that state.
    v->status = r.status;
    position_updater(0);
    position_updater(0);
    EXPECT_EQ(x_of(&v->kind), r.x_after_two_calls) << std::hex << r.status;
  }
  // Auto-update off: nothing moves.
  v->status = SAMPLE_PLAYING;
  KEV_set_3D_position(&v->kind, 0, 0, 0);
  KEV_3D_auto_update_position(&v->kind, 0);
  position_updater(0);
  EXPECT_EQ(x_of(&v->kind), 0.0f);
}

// The threshold is 0.0001 on the magnitude, with the limit itself still moving. NaN fails that
// comparison and so leaves the position alone.
TEST_F(UpdaterTest, SlowComponentsDoNotMove) {
  struct Row {
    float v;
    bool moves;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Row rows[] = {
      {0.00005f, false}, {0.0001f, true}, {-0.0001f, true}, {0.00009999f, false}, {nan, false}};
  ObjectKind* listener = KEV_3D_open_listener();
  for (const Row& r : rows) {
    KEV_set_3D_position(listener, 0, 0, 0);
    KEV_set_3D_velocity_vector(listener, r.v, 0, 0);
    KEV_3D_update_position(listener, 100.0f);
    // 100 ms from 0: about 0.01, rounded once to single precision.
    const float expected = r.moves ? static_cast<float>(double(r.v) * 100.0) : 0.0f;
    EXPECT_EQ(x_of(listener), expected) << r.v;
  }
  // One fast component moves all three.
  KEV_set_3D_position(listener, 1, 1, 1);
  // Alone, 0.00005 is below the threshold, but y at 0.001 passes it for the whole vector: x goes
  // to about 1.05, y to about 2, and z stays at 1 because its velocity is 0.
  KEV_set_3D_velocity_vector(listener, 0.00005f, 0.001f, 0);
  KEV_3D_update_position(listener, 1000.0f);
  float x = 0, y = 0, z = 0;
  KEV_3D_position(listener, &x, &y, &z);
  // Summed in double and rounded once, as the exact comparison needs; float steps in between could
  // differ in the last bit.
  EXPECT_EQ(x, static_cast<float>(1.0 + double(0.00005f) * 1000.0));
  EXPECT_EQ(y, static_cast<float>(1.0 + double(0.001f) * 1000.0));
  EXPECT_EQ(z, 1.0f);
}

// The elapsed time is not clamped: -0.002 * 250 is -0.5, and -250 ms runs the same path backwards
// to 0.5.
TEST_F(UpdaterTest, UpdateTakesTheTimeAsGivenEvenNegative) {
  ObjectKind* listener = KEV_3D_open_listener();
  for (const float ms : {250.0f, -250.0f}) {
    KEV_set_3D_position(listener, 0, 0, 0);
    KEV_set_3D_velocity_vector(listener, 0, 0, -0.002f);
    KEV_3D_update_position(listener, ms);
    // Starting from 1 shows that the getter really wrote the zeros.
    float x = 1, y = 1, z = 1;
    KEV_3D_position(listener, &x, &y, &z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, ms > 0 ? -0.5f : 0.5f);
  }
  // Neither null nor an object with a foreign kind word may lead to a logged call, whether it is
  // moved or has auto-update switched.
  clear_log();
  KEV_3D_update_position(nullptr, 100.0f);
  ObjectKind other = 7;
  KEV_3D_update_position(&other, 100.0f);
  KEV_3D_auto_update_position(nullptr, 1);
  KEV_3D_auto_update_position(&other, 1);
  EXPECT_TRUE(matches(log_without_noise(), {}));
}

TEST_F(UpdaterTest, ListenerMovesAfterTheVoices) {
  Sample3D* a = voice(8, 22050, 1000);
  Sample3D* b = voice(8, 22050, 1000);
  ObjectKind* listener = KEV_3D_open_listener();
  // Set up in the reverse of the expected order, so the order in the log has to come from the
  // updater.
  for (ObjectKind* o : {listener, &b->kind, &a->kind}) {
    KEV_set_3D_velocity_vector(o, 0.01f, 0, 0);
    KEV_3D_auto_update_position(o, 1);
  }
  a->status = SAMPLE_PLAYING;
  b->status = SAMPLE_STOPPED;
  // Drops the calls made by the setup, leaving just those of the one update.
  clear_log();
  position_updater(0);
  EXPECT_TRUE(matches(log_without_noise(), {{"3d1", "SetPosition", {1, 0, 0, DS3D_IMMEDIATE}},
                                            {"3d2", "SetPosition", {1, 0, 0, DS3D_IMMEDIATE}},
                                            {"listener1", "SetPosition", {1, 0, 0}}}));
  for (const Call& c : log_without_noise()) EXPECT_TRUE(c.host_lock_held) << describe(c);
  // The updater holds a voice's gate while moving it and must give it back.
  EXPECT_EQ(a->gate.load(), 0);
  EXPECT_EQ(b->gate.load(), 0);
}

TEST_F(UpdaterTest, VoiceBusyElsewhereIsPassedByThisTime) {
  // A held gate may mean binding is replacing the voice's 3D buffer.
  Sample3D* v = voice(8, 22050, 1000);
  v->status = SAMPLE_PLAYING;
  KEV_set_3D_velocity_vector(&v->kind, 0.01f, 0, 0);
  KEV_3D_auto_update_position(&v->kind, 1);
  // Plays the part of another thread that has taken the gate.
  v->gate.store(1);
  clear_log();
  position_updater(0);
  EXPECT_TRUE(matches(log_without_noise(), {}));
  EXPECT_EQ(x_of(&v->kind), 0.0f);
  // Passing a busy voice by must leave the other holder's count as it was.
  EXPECT_EQ(v->gate.load(), 1);
  v->gate.store(0);
  position_updater(0);
  // One step and not two: the tick that was missed is not made up later.
  EXPECT_EQ(x_of(&v->kind), 1.0f);
}

TEST_F(UpdaterTest, ReallocatedVoiceHasAutoUpdateOff) {
  Sample3D* v = voice(8, 22050, 1000);
  // The value is kept as given, not reduced to 1, which lets the later checks tell "kept" from
  // "set again".
  KEV_3D_auto_update_position(&v->kind, 5);
  EXPECT_EQ(v->auto_update, 5);
  KEV_release_3D_sample_handle(v);
  EXPECT_EQ(v->auto_update, 5);  // a free voice keeps it but is never moved
  // The checks around this line make sense only if allocation hands back the same voice.
  ASSERT_EQ(KEV_allocate_3D_sample_handle(), v);
  EXPECT_EQ(v->auto_update, 0);
}

// Binding on the application side while the updater runs on the timer thread: the
// updater never reaches a 3D buffer binding has released (the sanitizers and the
// double's release count would show it).
TEST_F(UpdaterTest, RebindingWhileTheUpdaterRuns) {
  Sample3D* v = voice(8, 22050, 1000);
  std::vector<uint8_t> data(1000, 0x40);
  std::atomic<bool> stop{false};
  std::thread timer([&] {
    while (!stop) {
      position_updater(0);
      // A short pause, so that ticks fall at varying points of the rebinding below.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  for (int i = 0; i < 200; ++i) {
    SampleInfo info{kFormatLinearPcm, data.data(), 1000, 22050, 8, 1};
    ASSERT_EQ(KEV_set_3D_sample_data(v, &info), 1);
    // Makes the voice eligible for the updater at once, without starting it.
    v->status = SAMPLE_PLAYING;
    KEV_set_3D_velocity_vector(&v->kind, 0.01f, 0, 0);
    KEV_3D_auto_update_position(&v->kind, 1);
  }
  // The timer thread must be gone before the release counts are read, or a late tick could still
  // add calls.
  stop = true;
  timer.join();
  for (Buffer* b : dev().buffers()) {
    // The last buffer is still bound to the voice, so it has not been released yet.
    if (b == dev().last_buffer()) continue;
    // Exactly one: zero would be a leak, two a double release.
    EXPECT_EQ(b->releases(), 1);
    ASSERT_NE(b->buffer3d(), nullptr);
    EXPECT_EQ(b->buffer3d()->releases(), 1);
    // Nothing was sent to a released 3D buffer: its last call is its Release.
    const auto calls = call_log().calls_to(b->buffer3d()->name());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().method, "Release") << b->buffer3d()->name();
  }
}

}  // namespace
}  // namespace scripted
