// The timer service: one thread, no callback after stop or release returns, and the
// virtual clock that runs due callbacks in time order only when time is advanced.
#include "host/timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host_api.h"

namespace {
using namespace std::chrono_literals;

std::atomic<int> g_calls{0};
std::atomic<bool> g_inside{false};
std::mutex g_seen_mutex;
std::condition_variable g_seen_grew;
std::vector<std::pair<char, uint32_t>> g_seen;  // which timer, timeGetTime() during it
std::thread::id g_callback_thread;

// Sleeps 30 ms so that a stop can land in the middle of it. The count rises before the flag
// clears, so a call seen as finished is already counted.
void KEV_CALL slow_tick(uintptr_t) {
  g_inside = true;
  std::this_thread::sleep_for(30ms);
  ++g_calls;
  g_inside = false;
}

void record(char which) {
  const std::lock_guard<std::mutex> hold(g_seen_mutex);
  g_seen.emplace_back(which, timeGetTime());
  g_callback_thread = std::this_thread::get_id();
  g_seen_grew.notify_all();
}
void KEV_CALL tick_a(uintptr_t) { record('a'); }
void KEV_CALL tick_b(uintptr_t) { record('b'); }

uint32_t g_self = 0;
std::atomic<bool> g_advance_refused{false};
void KEV_CALL releases_itself(uintptr_t) {
  ++g_calls;
  // Tries to move the clock from inside a callback, which must be refused, before the timer gives
  // up its own handle.
  g_advance_refused = !host::timers_advance_to(host::timers_now_us() + 1000);
  NUV_stop_timer(g_self);
  NUV_release_timer_handle(g_self);
}

// Polls about once a millisecond, for roughly two seconds at least, then asks one last time.
template <class Pred>
bool eventually(Pred p) {
  for (int i = 0; i < 2000 && !p(); ++i) std::this_thread::sleep_for(1ms);
  return p();
}

TEST(Timers, StopAndReleaseWaitForARunningCallbackAndNoneComesAfter) {
  for (bool release : {false, true}) {
    g_calls = 0;
    const uint32_t t = NUV_register_timer(slow_tick);
    ASSERT_NE(t, 0u);
    NUV_set_timer_frequency(t, 100);
    NUV_start_timer(t);
    ASSERT_TRUE(eventually([] { return g_inside.load(); }));
    NUV_stop_timer(t);
    if (release) NUV_release_timer_handle(t);
    EXPECT_FALSE(g_inside) << "returned while the callback ran";
    const int calls = g_calls;
    // At 100 Hz this spans ten periods, enough for a stray callback to show.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(g_calls, calls) << "a callback came after stop";
    if (!release) NUV_release_timer_handle(t);
  }
}

TEST(Timers, ACallbackMayStopAndReleaseItsOwnTimer) {
  g_calls = 0;
  // The handle is stored before the timer starts, since the callback reads it to release itself.
  g_self = NUV_register_timer(releases_itself);
  NUV_set_timer_period(g_self, 1000);
  NUV_start_timer(g_self);
  ASSERT_TRUE(eventually([] { return g_calls.load() > 0; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(g_calls, 1);
  // The handle is stale now: every call on it is ignored.
  NUV_start_timer(g_self);
  NUV_release_timer_handle(g_self);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(g_calls, 1);
}

TEST(Timers, RefusesWhatItCannotRun) {
  EXPECT_EQ(NUV_register_timer(nullptr), 0u);
  for (uint32_t bad : {0u, 0xffffffffu, 0x12345u}) {
    NUV_set_timer_period(bad, 1000);
    NUV_start_timer(bad);
    NUV_stop_timer(bad);
    NUV_release_timer_handle(bad);
  }
  EXPECT_FALSE(host::timers_advance_to(1000)) << "the real clock cannot be advanced";
}

class VirtualTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    host::timers_use_virtual_clock(1'000'000);
  }
  // The clock choice outlives a test, so the real one is put back for the others.
  void TearDown() override { host::timers_use_real_clock(); }
};

TEST_F(VirtualTimers, RunsDueCallbacksInTimeOrderWithTheClockAtTheirTime) {
  const uint32_t a = NUV_register_timer(tick_a);
  const uint32_t b = NUV_register_timer(tick_b);
  NUV_set_timer_period(a, 100'000);
  NUV_set_timer_frequency(b, 20);
  NUV_start_timer(a);
  NUV_start_timer(b);
  EXPECT_EQ(timeGetTime(), 1000u);

  ASSERT_TRUE(host::timers_advance_to(1'240'000));
  // From 1000 ms, a is due every 100 ms and b, at 20 Hz, every 50 ms. Both fall due at 1100 and
  // 1200, where a, registered and started first, runs first.
  const std::vector<std::pair<char, uint32_t>> want = {{'b', 1050}, {'a', 1100}, {'b', 1100},
                                                       {'b', 1150}, {'a', 1200}, {'b', 1200}};
  EXPECT_EQ(g_seen, want);
  EXPECT_EQ(timeGetTime(), 1240u);
  EXPECT_EQ(g_callback_thread, std::this_thread::get_id()) << "the advancing thread runs them";

  EXPECT_FALSE(host::timers_advance_to(1'100'000)) << "time does not run back";
  g_seen.clear();
  NUV_stop_timer(a);
  ASSERT_TRUE(host::timers_advance_to(1'300'000));
  // The tick due exactly at the target time, 1300, is included.
  EXPECT_EQ(g_seen, (std::vector<std::pair<char, uint32_t>>{{'b', 1250}, {'b', 1300}}));
  NUV_release_timer_handle(a);
  NUV_release_timer_handle(b);
}

// The timer thread is started only once a timer is there on the real clock: a timer
// made while the clock was virtual still runs when the clock turns real.
TEST_F(VirtualTimers, ATimerMadeOnTheVirtualClockRunsOnceTheClockIsReal) {
  const uint32_t a = NUV_register_timer(tick_a);
  NUV_set_timer_period(a, 1000);
  NUV_start_timer(a);
  host::timers_use_real_clock();
  {
    std::unique_lock<std::mutex> hold(g_seen_mutex);
    ASSERT_TRUE(g_seen_grew.wait_for(hold, 10s, [] { return !g_seen.empty(); }))
        << "no callback on the real clock";
    EXPECT_NE(g_callback_thread, std::this_thread::get_id()) << "the timer thread runs it";
  }
  NUV_release_timer_handle(a);
}

TEST_F(VirtualTimers, ACallbackCannotAdvanceTheClock) {
  g_calls = 0;
  g_self = NUV_register_timer(releases_itself);
  NUV_set_timer_period(g_self, 10'000);
  NUV_start_timer(g_self);
  ASSERT_TRUE(host::timers_advance_to(1'100'000));
  // Ten periods fit in the 100 ms advanced, but the first tick releases the timer, so the rest
  // never run.
  EXPECT_EQ(g_calls, 1);
  EXPECT_TRUE(g_advance_refused);
}
}  // namespace
