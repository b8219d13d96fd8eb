// The voice gate: one holder at a time, waiters let go of the host mutex and are
// admitted one after another, and the stream service's try never waits.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "tests/support/fixture.h"

namespace scripted {
namespace {

using namespace std::chrono_literals;
using GateTest = ProviderTest;

TEST_F(GateTest, TryTakesOnlyAnOpenGate) {
  activate();
  Sample3D& v = g_pool[0];
  EXPECT_TRUE(gate_try(v));
  EXPECT_FALSE(gate_try(v));
  EXPECT_EQ(v.gate.load(), 1);  // a failed try leaves no trace
  gate_leave(v);
  EXPECT_TRUE(gate_try(v));
  gate_leave(v);
  EXPECT_TRUE(log().empty());  // the host mutex is not touched
}

TEST_F(GateTest, EnterLetsGoOfTheMutexEvenWhenTheGateIsOpen) {
  activate();
  gate_enter(g_pool[0]);
  EXPECT_TRUE(matches(log(), {{"host", "NUV_unlock_mutex"}, {"host", "NUV_lock_mutex"}}));
  EXPECT_TRUE(host().mutex_held_by_this_thread());
  EXPECT_FALSE(gate_try(g_pool[0]));
  gate_leave(g_pool[0]);
}

// Two application calls wait on one voice while a third party holds it; a stream
// service thread keeps trying meanwhile. Each waiter must get the gate in turn,
// never two at once, and the waiters must not keep the host mutex while they wait.
TEST_F(GateTest, TwoWaitersAndAHolderEachGetTheGateInTurn) {
  activate();
  Sample3D& v = g_pool[0];
  NUV_unlock_mutex();  // this thread plays the holder, outside any entry

  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::atomic<int> done{0};
    std::atomic<bool> stop_service{false};
    std::atomic<int> service_failures{0};
    auto note_inside = [&] {
      const int now = ++inside;
      int seen = most_inside.load();
      while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
      }
    };

    ASSERT_TRUE(gate_try(v));  // the holder
    note_inside();

    std::atomic<int> arrived{0};
    auto waiter = [&] {
      MutexHold hold;  // as the host holds it around every entry
      ++arrived;
      gate_enter(v);
      EXPECT_TRUE(host().mutex_held_by_this_thread());
      note_inside();
      std::this_thread::sleep_for(1ms);
      --inside;
      gate_leave(v);
      ++done;
    };
    auto service = [&] {
      while (!stop_service) {
        if (gate_try(v)) {
          note_inside();
          --inside;
          gate_leave(v);
        } else {
          ++service_failures;
        }
        std::this_thread::yield();
      }
    };

    std::thread timer(service);
    std::thread a(waiter);
    while (arrived < 1) std::this_thread::yield();
    { MutexHold h; }  // only free once the first waiter let go of it inside the gate
    std::thread b(waiter);
    while (arrived < 2) std::this_thread::yield();
    { MutexHold h; }  // both waiters are now waiting without the mutex

    // The service has found the gate taken at least once while both wait; the deadline
    // only turns a gate_try that wrongly succeeds into a failure instead of a hang.
    const auto seen_by = std::chrono::steady_clock::now() + 10s;
    while (service_failures == 0 && std::chrono::steady_clock::now() < seen_by)
      std::this_thread::yield();
    EXPECT_EQ(done.load(), 0);  // nobody passed the holder
    --inside;
    gate_leave(v);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (done < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    if (done < 2) {
      ADD_FAILURE() << "a waiter never got the gate";
      std::_Exit(1);  // the stuck threads cannot be joined
    }
    a.join();
    b.join();
    stop_service = true;
    timer.join();
    EXPECT_EQ(most_inside.load(), 1);
    EXPECT_GT(service_failures.load(), 0);
    EXPECT_EQ(v.gate.load(), 0);
  }
  NUV_lock_mutex();
}

// An application may hold the host mutex itself around an entry, so a thread can
// hold it twice when it waits for a gate. A gate is only ever taken with the mutex
// held: a thread that got the gate never waits for the mutex a second waiter holds.
TEST_F(GateTest, AWaiterHoldingTheMutexTwiceNeverDeadlocksAnother) {
  activate();
  Sample3D* v = KEV_allocate_3D_sample_handle();
  ASSERT_NE(v, nullptr);
  NUV_unlock_mutex();  // this thread plays the stream service, which holds no mutex

  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(gate_try(*v));
    std::atomic<bool> single_calling{false};
    std::atomic<bool> double_holds{false};
    std::atomic<bool> go{false};
    std::atomic<int> done{0};
    std::thread single([&] {
      MutexHold hold;
      single_calling = true;
      KEV_end_3D_sample(v);
      ++done;
    });
    while (!single_calling) std::this_thread::yield();
    { MutexHold h; }  // free only once the first caller waits without it
    std::thread twice([&] {
      MutexHold outer;  // the application's own hold
      MutexHold inner;  // the host's, around the entry
      double_holds = true;
      while (!go) std::this_thread::yield();
      KEV_end_3D_sample(v);
      ++done;
    });
    while (!double_holds) std::this_thread::yield();
    gate_leave(*v);  // the first caller may now take it: it must not be stuck holding it
    go = true;

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (done < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (done < 2) {
      ADD_FAILURE() << "two waiters on one gate deadlocked";
      std::_Exit(1);  // the stuck threads cannot be joined
    }
    single.join();
    twice.join();
    EXPECT_EQ(v->gate.load(), 0);
  }
  NUV_lock_mutex();
}

}  // namespace
}  // namespace scripted
