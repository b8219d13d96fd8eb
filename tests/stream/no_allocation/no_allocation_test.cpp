// Nothing is allocated on the stream path: service ticks with and without refills,
// the tick that calls an end-of-sample callback, the position updater, and start,
// stop and resume; and the same in a recorded session, through the published entries,
// with an end-of-sample callback that binds new data on the timer thread (the writer
// copies it, on its own thread). An allocation hook counts every operator new made on
// the thread a step runs on; the ticks run on a thread of their own, as the host's
// timer thread would run them, the entries on the calling thread. The doubles
// themselves never allocate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "bench/quiet/quiet_doubles.h"
#include "provider/provider.h"
#include "space/space.h"
#include "tests/support/published_entry.h"
#include "trace/recorder.h"
#include "trace/stored_samples.h"
#include "voice/voice.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
thread_local bool t_measured = false;  // a step runs on this thread (not the writer)

bool counting() { return t_measured && g_counting.load(std::memory_order_relaxed); }

void* counted(std::size_t size) {
  if (counting()) g_allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting()) g_allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {
constexpr int kVoices = 16;
constexpr uint32_t kLength = 200000;  // 16-bit bytes: several refills before the end

// A timer thread for the test: runs one step at a time on request, with a handshake.
class TimerThread {
 public:
  using Step = void (*)();
  TimerThread() : thread_([this] { loop(); }) {}
  ~TimerThread() {
    run(nullptr);
    thread_.join();
  }
  // Runs `step` on the thread and returns once it has run; null ends the thread.
  void run(Step step) {
    step_ = step;
    pending_ = true;
    pending_.notify_one();
    pending_.wait(true);
  }

 private:
  void loop() {
    for (;;) {
      pending_.wait(false);
      const Step step = step_;
      t_measured = true;
      if (step != nullptr) step();
      t_measured = false;
      pending_ = false;
      pending_.notify_one();
      if (step == nullptr) return;
    }
  }
  Step step_ = nullptr;
  std::atomic<bool> pending_{false};
  std::thread thread_;
};

std::vector<int16_t> g_data[kVoices];
Sample3D* g_voice[kVoices];
std::atomic<int> g_ends{0};
void on_end_binds();
bool g_bind_at_end = false;
void KEV_CALL on_end(uintptr_t) {
  ++g_ends;
  if (g_bind_at_end) on_end_binds();
}

const void* volatile g_sink = nullptr;

void service_tick() { quiet::fire(20); }
void updater_tick() { quiet::fire(10); }

class NoAllocation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    quiet::install();
    NUV_lock_mutex();
    KEV_startup();
    ASSERT_EQ(KEV_activate(1), 0);
    for (int i = 0; i < kVoices; ++i) {
      g_data[i].assign(kLength / 2, static_cast<int16_t>(100 * (i + 1)));
      g_voice[i] = KEV_allocate_3D_sample_handle();
      ASSERT_NE(g_voice[i], nullptr);
      const SampleInfo info{kFormatLinearPcm, g_data[i].data(), kLength, 22050, 16, 1};
      ASSERT_EQ(KEV_set_3D_sample_data(g_voice[i], &info), 1);
      KEV_set_3D_velocity_vector(&g_voice[i]->kind, 0.001f, 0, 0);
      KEV_3D_auto_update_position(&g_voice[i]->kind, 1);
    }
    KEV_set_3D_EOS(0, g_voice[0], on_end);
    NUV_unlock_mutex();
  }
  static void TearDownTestSuite() {
    NUV_lock_mutex();
    KEV_activate(0);
    KEV_shutdown();
    NUV_unlock_mutex();
  }

 public:
  // Counts the allocations of `entry` on this thread (with the host mutex held, as
  // the host calls entries) or of `tick` on the timer thread.
  int allocations(void (*entry)(), TimerThread::Step tick) {
    g_allocations = 0;
    t_measured = true;
    g_counting = true;
    if (entry != nullptr) {
      NUV_lock_mutex();
      entry();
      NUV_unlock_mutex();
    }
    if (tick != nullptr) timer_.run(tick);
    g_counting = false;
    t_measured = false;
    return g_allocations;
  }
  TimerThread timer_;
};

// The entries the steps call: the provider's own, or the published ones (which
// record while a recording runs).
struct Entries {
  void(KEV_CALL* start)(Sample3D*) = KEV_start_3D_sample;
  void(KEV_CALL* stop)(Sample3D*) = KEV_stop_3D_sample;
  void(KEV_CALL* resume)(Sample3D*) = KEV_resume_3D_sample;
  int32_t(KEV_CALL* set_data)(Sample3D*, const SampleInfo*) = KEV_set_3D_sample_data;
};
Entries g_entries;

void start_all() {
  for (Sample3D* v : g_voice) g_entries.start(v);
}
void stop_all() {
  for (Sample3D* v : g_voice) g_entries.stop(v);
}
void resume_all() {
  for (Sample3D* v : g_voice) g_entries.resume(v);
}

// The last voice's next sound, bound by the end-of-sample callback in a recorded
// session: content the recording has not seen.
std::vector<int16_t> g_next_sound(30000, 77);

// A vector's storage: an allocation the compiler may not leave out.
void allocate_once() {
  std::vector<int> v;
  v.push_back(1);
  g_sink = v.data();
}

TEST_F(NoAllocation, TheHookCountsOnBothThreads) {
  EXPECT_EQ(allocations(allocate_once, nullptr), 1);
  EXPECT_EQ(allocations(nullptr, allocate_once), 1);
}

// As an application's callback calls an entry: through the host, which holds its mutex.
void on_end_binds() {
  const SampleInfo info{kFormatLinearPcm, g_next_sound.data(), 60000, 22050, 16, 1};
  NUV_lock_mutex();
  g_entries.set_data(g_voice[kVoices - 1], &info);
  NUV_unlock_mutex();
}

void stream_path_steps(NoAllocation& t);

TEST_F(NoAllocation, OnTheStreamPath) { stream_path_steps(*this); }

// A sink that forgets what it is given.
class Discard : public trace::Sink {
 public:
  bool write(const void*, size_t) override { return true; }
};

TEST_F(NoAllocation, OnTheStreamPathOfARecordedSession) {
  Discard sink;
  ASSERT_TRUE(trace::start(&sink, 0));
  g_entries.start = published_entry<void(KEV_CALL*)(Sample3D*)>("KEV_start_3D_sample");
  g_entries.stop = published_entry<void(KEV_CALL*)(Sample3D*)>("KEV_stop_3D_sample");
  g_entries.resume = published_entry<void(KEV_CALL*)(Sample3D*)>("KEV_resume_3D_sample");
  g_entries.set_data =
      published_entry<int32_t(KEV_CALL*)(Sample3D*, const SampleInfo*)>("KEV_set_3D_sample_data");
  // Bound afresh (outside the counts), each content seen by the recording once here.
  NUV_lock_mutex();
  for (int i = 0; i < kVoices; ++i) {
    const SampleInfo info{kFormatLinearPcm, g_data[i].data(), kLength, 22050, 16, 1};
    EXPECT_EQ(g_entries.set_data(g_voice[i], &info), 1) << i;
  }
  KEV_set_3D_EOS(0, g_voice[0], on_end);
  NUV_unlock_mutex();
  // The writer has copied them all before the steps, so the binding at the end (which
  // lets go of the last voice's first data) never has to give a copy up, however slow
  // the build.
  while (trace::samples_pending()) std::this_thread::yield();
  g_ends = 0;
  g_bind_at_end = true;
  stream_path_steps(*this);
  g_bind_at_end = false;
  EXPECT_EQ(KEV_3D_sample_length(g_voice[kVoices - 1]), 60000u) << "bound at the end";
  g_entries = Entries{};
  trace::stop();
  EXPECT_EQ(trace::lost_count(), 0u) << trace::samples_given_up() << " copies given up";
}

void stream_path_steps(NoAllocation& t) {
  auto allocations = [&](void (*entry)(), TimerThread::Step tick) {
    return t.allocations(entry, tick);
  };
  quiet::set_cursor(0);
  ASSERT_EQ(allocations(start_all, nullptr), 0) << "start";
  ASSERT_EQ(KEV_3D_sample_status(g_voice[0]), SAMPLE_PLAYING);
  ASSERT_EQ(allocations(nullptr, service_tick), 0) << "first tick: cursors recorded";

  // The cursor crosses into half 1, then wraps: each tick refills every voice.
  const uint32_t before = KEV_3D_sample_offset(g_voice[5]);
  for (DWORD cursor : {20000u, 100u, 20000u}) {
    quiet::set_cursor(cursor);
    quiet::advance_clock(50);
    EXPECT_EQ(allocations(nullptr, service_tick), 0) << "refilling tick, cursor " << cursor;
  }
  EXPECT_EQ(KEV_3D_sample_offset(g_voice[5]), before + 3 * 16384) << "the ticks refilled";

  quiet::set_cursor(20100);
  quiet::advance_clock(50);
  EXPECT_EQ(allocations(nullptr, service_tick), 0) << "tick without refills";
  EXPECT_EQ(KEV_3D_sample_offset(g_voice[5]), before + 3 * 16384);
  EXPECT_EQ(allocations(nullptr, updater_tick), 0) << "position updater";

  EXPECT_EQ(allocations(stop_all, nullptr), 0) << "stop";
  EXPECT_EQ(KEV_3D_sample_status(g_voice[0]), SAMPLE_STOPPED);
  EXPECT_EQ(allocations(resume_all, nullptr), 0) << "resume";
  EXPECT_EQ(KEV_3D_sample_status(g_voice[0]), SAMPLE_PLAYING);

  // Refill to the end of the data, then let its play time pass: the callback tick.
  for (int i = 0; i < 12 && g_ends == 0; ++i) {
    quiet::set_cursor(i % 2 == 0 ? 100u : 20000u);
    quiet::advance_clock(400);
    EXPECT_EQ(allocations(nullptr, service_tick), 0) << "tick " << i << " towards the end";
  }
  EXPECT_EQ(g_ends, 1) << "the end-of-sample tick ran";
}
}  // namespace
