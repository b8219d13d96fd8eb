// Activation and deactivation against the other threads: a timer callback that is
// running (and may call back in), entries and lifecycle calls that overlap, and a
// tick of an earlier activation still holding a voice.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/fixture.h"

namespace scripted {
namespace {

using namespace std::chrono_literals;
using LifecycleTest = ProviderTest;

bool logged(const char* method, uint32_t timer) {
  for (const Call& c : call_log().calls())
    if (c.object == "host" && c.method == method && !c.args.empty() && c.args[0] == timer)
      return true;
  return false;
}

// Waits for `ready`; a thread that never gets there fails the run instead of hanging it.
template <class Ready>
void wait_for(Ready ready, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (!ready()) {
    ADD_FAILURE() << what << " never happened";
    std::_Exit(1);  // the stuck threads cannot be joined
  }
}

// Waits for `done`; a call that never returns fails the run instead of hanging it.
void expect_returns(const std::atomic<bool>& done, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (!done) {
    ADD_FAILURE() << what << " never returned";
    std::_Exit(1);  // the stuck threads cannot be joined
  }
}

::testing::AssertionResult fully_inactive() {
  if (g_provider.active != 0) return ::testing::AssertionFailure() << "still active";
  if (g_listener.object != nullptr) return ::testing::AssertionFailure() << "listener kept";
  for (const Timer& t : Host::get().timers())
    if (t.running()) return ::testing::AssertionFailure() << "a timer still runs";
  for (const Sample3D& v : g_pool)
    if (v.status != SAMPLE_FREE || v.buffer != nullptr)
      return ::testing::AssertionFailure() << "voice " << v.index << " not free";
  return ::testing::AssertionSuccess();
}

// The end-of-sample callback the tests below run on the timer thread: it waits until
// deactivation is stopping the stream service, then (when `g_call_in` is set)
// starts another voice through the host, as an application chaining sounds does.
std::atomic<bool> g_in_callback{false};
std::atomic<bool> g_call_in{false};
std::atomic<uint32_t> g_service_timer{0};
Sample3D* g_next = nullptr;

void KEV_CALL chain_next(uintptr_t) {
  g_in_callback = true;
  while (!logged("NUV_stop_timer", g_service_timer)) std::this_thread::yield();
  if (g_call_in) {
    MutexHold hold;
    KEV_start_3D_sample(g_next);
  }
}

// The callback runs while deactivation stops the timers, which waits for it; at
// depth 1 it may call in, at depth 2 (the application's own hold around the
// deactivation) it must not, and then deactivation still completes.
TEST_F(LifecycleTest, DeactivationWaitsOutARunningCallbackThatMayCallIn) {
  struct Case {
    const char* name;
    bool call_in;
    int depth;
  };
  const Case cases[] = {{"callback calls in, depth 1", true, 1},
                        {"callback stays out, depth 2", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    activate();
    Sample3D* v = bound_voice(8, 22050, 1000);
    g_next = bound_voice(8, 22050, 40000);
    ASSERT_TRUE(v != nullptr && g_next != nullptr);
    KEV_set_3D_EOS(0, v, chain_next);
    KEV_start_3D_sample(v);
    host().advance_clock(100);  // its end time has passed: the next tick calls back
    g_in_callback = false;
    g_call_in = c.call_in;
    g_service_timer = host().timer_with_frequency(20);
    NUV_unlock_mutex();

    std::thread timer([&] { host().fire(g_service_timer); });
    while (!g_in_callback) std::this_thread::yield();
    std::atomic<bool> done{false};
    int32_t result = -1;
    std::thread app([&] {
      for (int i = 0; i < c.depth; ++i) NUV_lock_mutex();
      result = KEV_activate(0);
      for (int i = 0; i < c.depth; ++i) NUV_unlock_mutex();
      done = true;
    });
    expect_returns(done, "deactivation");
    timer.join();
    app.join();
    NUV_lock_mutex();
    EXPECT_EQ(result, KEV_OK);
    EXPECT_TRUE(fully_inactive());
    EXPECT_TRUE(dev().unbalanced().empty());
  }
}

// While one deactivation waits for a voice's gate, a second deactivation and an
// activation answer at once, as they would after it and before it.
TEST_F(LifecycleTest, LifecycleCallsOverlappingADeactivationAnswerAtOnce) {
  NUV_unlock_mutex();
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Sample3D* v = nullptr;
    {
      MutexHold h;
      ASSERT_EQ(KEV_activate(1), KEV_OK);
      v = bound_voice(8, 22050, 40000);
      KEV_start_3D_sample(v);
    }
    ASSERT_TRUE(gate_try(*v));  // a tick holds the voice: deactivation waits for it
    std::atomic<bool> calling{false};
    int32_t first = -1;
    std::thread deactivation([&] {
      MutexHold h;
      calling = true;
      first = KEV_activate(0);
    });
    while (!calling) std::this_thread::yield();
    { MutexHold h; }  // free only while deactivation waits without it

    std::atomic<bool> done{false};
    int32_t second = -1;
    int32_t activation = -1;
    std::string second_text, activation_text;
    std::thread overlapping([&] {
      MutexHold h;
      second = KEV_activate(0);
      second_text = host().last_error();
      activation = KEV_activate(1);
      activation_text = host().last_error();
      done = true;
    });
    expect_returns(done, "an overlapping lifecycle call");
    overlapping.join();
    gate_leave(*v);
    deactivation.join();

    MutexHold h;
    EXPECT_EQ(first, KEV_OK);
    EXPECT_EQ(second, KEV_NOT_READY);
    EXPECT_EQ(second_text, "KEV provider not activated");
    EXPECT_EQ(activation, KEV_ALREADY);
    EXPECT_EQ(activation_text, "KEV provider already activated");
    ASSERT_TRUE(fully_inactive());
  }
  NUV_lock_mutex();
}

// A tick of an earlier activation may still hold a voice when the next activation
// resets the pool: the reset waits for it and never writes the gate under it.
TEST_F(LifecycleTest, ActivationNeverResetsAGateSomeoneHolds) {
  activate();
  ASSERT_EQ(KEV_activate(0), KEV_OK);
  Sample3D& v = g_pool[3];
  NUV_unlock_mutex();
  ASSERT_TRUE(gate_try(v));
  std::atomic<bool> returned{false};
  int32_t result = -1;
  std::thread app([&] {
    MutexHold h;
    result = KEV_activate(1);
    returned = true;
  });
  // Activation must not get past the held gate; give it ample time to try.
  const auto deadline = std::chrono::steady_clock::now() + 300ms;
  while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(v.gate.load(), 1);
  EXPECT_FALSE(gate_try(v));
  gate_leave(v);
  app.join();
  NUV_lock_mutex();
  EXPECT_EQ(result, KEV_OK);
  EXPECT_EQ(v.gate.load(), 0);
  EXPECT_EQ(v.status, SAMPLE_FREE);
  EXPECT_EQ(v.index, 3);
}

std::atomic<bool> g_let_go{false};
void KEV_CALL hold_the_tick(uintptr_t) {
  g_in_callback = true;
  while (!g_let_go) std::this_thread::yield();
}

// Unloaded while active, with a tick running on the timer thread and a host whose
// stop does not wait for it: the detach stops and releases both timers, frees every
// voice and the listener, and returns (withdrawing its tables) only once the tick
// has left the library's code.
TEST_F(LifecycleTest, UnloadWhileActiveStopsTheTimersAndWaitsOutARunningTick) {
  host().set_stop_waits(false);
  activate();
  Sample3D* v = bound_voice(8, 22050, 1000);
  Sample3D* streaming = bound_voice(16, 22050, 200000);
  KEV_set_3D_EOS(0, v, hold_the_tick);
  KEV_start_3D_sample(v);
  KEV_start_3D_sample(streaming);
  host().advance_clock(100);
  const uint32_t service = host().timer_with_frequency(20);
  const uint32_t updater = host().timer_with_period(100000);
  g_in_callback = false;
  g_let_go = false;
  NUV_unlock_mutex();

  std::thread timer([&] { host().fire(service); });
  while (!g_in_callback) std::this_thread::yield();
  std::atomic<bool> detached{false};
  std::thread unload([&] {
    DllMain(nullptr, 0, nullptr);
    detached = true;
  });
  wait_for([&] { return logged("NUV_release_timer_handle", service); }, "the timers' release");
  // The tick is still running: the detach must not return before it has.
  const auto deadline = std::chrono::steady_clock::now() + 300ms;
  while (!detached && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(detached.load());
  EXPECT_EQ(host().unregister_count(), 0);
  g_let_go = true;
  timer.join();
  unload.join();

  NUV_lock_mutex();
  EXPECT_EQ(host().unregister_count(), 1);
  EXPECT_TRUE(logged("NUV_stop_timer", updater) && logged("NUV_release_timer_handle", updater));
  EXPECT_TRUE(fully_inactive());
  EXPECT_FALSE(dev().buffers()[1]->playing());
  EXPECT_TRUE(dev().unbalanced().empty());
}

// Under a host whose stop does not wait for a running tick, deactivation waits for it
// itself: a tick inside an end-of-sample callback keeps the voices and the listener
// alive until it has returned.
TEST_F(LifecycleTest, DeactivationWaitsOutARunningTickWhenTheHostsStopDoesNot) {
  host().set_stop_waits(false);
  activate();
  Sample3D* v = bound_voice(8, 22050, 1000);
  KEV_set_3D_EOS(0, v, hold_the_tick);
  KEV_start_3D_sample(v);
  host().advance_clock(100);
  const uint32_t service = host().timer_with_frequency(20);
  g_in_callback = false;
  g_let_go = false;
  NUV_unlock_mutex();

  std::thread timer([&] { host().fire(service); });
  while (!g_in_callback) std::this_thread::yield();
  std::atomic<bool> done{false};
  std::thread app([&] {
    const MutexHold hold;
    EXPECT_EQ(KEV_activate(0), KEV_OK);
    done = true;
  });
  wait_for([&] { return logged("NUV_release_timer_handle", service); }, "the timers' release");
  // The tick is still running: nothing it may use is released, and deactivation waits.
  const auto deadline = std::chrono::steady_clock::now() + 300ms;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(done.load());
  EXPECT_NE(g_listener.object, nullptr);
  g_let_go = true;
  timer.join();
  app.join();
  NUV_lock_mutex();
  EXPECT_TRUE(fully_inactive());
  EXPECT_TRUE(dev().unbalanced().empty());
}

// A tick that begins once deactivation is under way (its timers stopped, the host
// mutex let go) does nothing, whatever the host.
TEST_F(LifecycleTest, ATickThatBeginsDuringDeactivationDoesNothing) {
  activate();
  Sample3D* v = bound_voice(8, 22050, 100000);
  KEV_start_3D_sample(v);
  ObjectKind* ear = KEV_3D_open_listener();
  KEV_set_3D_velocity_vector(ear, 1, 0, 0);
  KEV_3D_auto_update_position(ear, 1);
  KEV_3D_auto_update_position(&v->kind, 1);
  KEV_set_3D_velocity_vector(&v->kind, 0, 1, 0);
  size_t tick_calls = ~size_t{0};
  host().on_release_timer([&](uint32_t) {
    if (tick_calls != ~size_t{0}) return;
    const size_t before = log_without_noise().size();
    position_updater(0);
    stream_service(0);
    tick_calls = log_without_noise().size() - before;
  });
  ASSERT_EQ(KEV_activate(0), KEV_OK);
  host().on_release_timer(nullptr);
  EXPECT_EQ(tick_calls, 0u) << "a tick during deactivation called DirectSound";
  EXPECT_TRUE(fully_inactive());
  EXPECT_TRUE(dev().unbalanced().empty());
}

// An end-of-sample callback that deactivates returns (deactivation does not wait for
// the tick it is called from), and the rest of that tick is skipped.
std::atomic<int> g_deactivated_from_tick{-1};
void KEV_CALL deactivate_from_tick(uintptr_t) {
  const MutexHold hold;
  g_deactivated_from_tick = KEV_activate(0);
}

TEST_F(LifecycleTest, AnEndOfSampleCallbackThatDeactivatesIsNotWaitedForByItself) {
  for (bool waits : {true, false}) {
    SCOPED_TRACE(waits ? "the host's stop waits" : "the host's stop does not wait");
    TearDown();
    SetUp();
    host().set_stop_waits(waits);
    activate();
    Sample3D* first = bound_voice(8, 22050, 1000);
    Sample3D* second = bound_voice(8, 22050, 1000);
    KEV_set_3D_EOS(0, first, deactivate_from_tick);
    KEV_set_3D_EOS(0, second, deactivate_from_tick);
    KEV_start_3D_sample(first);
    KEV_start_3D_sample(second);
    host().advance_clock(100);
    const uint32_t service = host().timer_with_frequency(20);
    g_deactivated_from_tick = -1;
    NUV_unlock_mutex();
    std::atomic<bool> done{false};
    std::thread timer([&] {
      host().fire(service);
      done = true;
    });
    expect_returns(done, "the tick");
    timer.join();
    NUV_lock_mutex();
    EXPECT_EQ(g_deactivated_from_tick.load(), KEV_OK) << "called once, for the first voice";
    EXPECT_TRUE(fully_inactive());
    EXPECT_TRUE(dev().unbalanced().empty());
  }
}

// At process exit the other threads are gone (one may have held the host mutex):
// the detach only withdraws the tables, waiting for nothing.
TEST_F(LifecycleTest, ProcessExitWhileActiveOnlyWithdrawsTheTables) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 200000);
  KEV_start_3D_sample(v);
  clear_log();
  std::thread exiting([] { DllMain(nullptr, 0, reinterpret_cast<LPVOID>(1)); });
  exiting.join();  // another thread: the test's hold of the host mutex is never asked for
  EXPECT_TRUE(matches(log(), {{"host", "QOT_unregister_interface"}}));
}

}  // namespace
}  // namespace scripted
