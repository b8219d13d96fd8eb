// The real-time output's device choice without a sound server: what NUV_device_open
// refuses before it opens anything, and the device that plays to nothing, which
// renders on the clock and shows its state.
#include "host/device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/client.h"
#include "host/offline.h"

namespace {
struct Refusal {
  const char* name;
  uint32_t latency_ms, channels;
  bool offline;
  const char* says;
};

TEST(Device, OpenRefusesWhatCannotBePlayedAndSaysWhy) {
  const Refusal kRefusals[] = {
      {"latency under 10 ms", 5, 0, false, "an output latency of 5 ms cannot be asked"},
      {"latency over 2 s", 2001, 0, false, "an output latency of 2001 ms cannot be asked"},
      {"3 channels", 0, 3, false, "the renderer cannot render 3 channels"},
      {"9 channels", 0, 9, false, "the renderer cannot render 9 channels"},
      {"while offline", 0, 0, true, "the output renders offline"},
  };
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.name);
    if (r.offline) {
      ASSERT_EQ(NUV_offline_open(44100, 2), 1) << tol32::last_error();
    }
    EXPECT_EQ(NUV_device_open("null", r.latency_ms, r.channels), 0);
    EXPECT_NE(tol32::last_error().find(r.says), std::string::npos) << tol32::last_error();
    if (r.offline) NUV_offline_close();
  }
  NuvDeviceStatus status{};
  EXPECT_EQ(NUV_device_status(&status), 0) << "nothing was opened";
  EXPECT_EQ(NUV_device_status(nullptr), 0);
}

TEST(Device, TheNullDeviceRendersOnTheClockInTheLayoutAsked) {
  ASSERT_EQ(NUV_device_open("null", 0, 4), 1) << tol32::last_error();
  EXPECT_EQ(NUV_digital_output_kind(), 1);
  NuvDeviceStatus s{};
  ASSERT_EQ(NUV_device_status(&s), 1);
  EXPECT_STREQ(s.name, "null");
  EXPECT_EQ(s.channels, 4u);
  EXPECT_EQ(s.rate, 44100u);
  EXPECT_STREQ(s.channel_map, "front-left,front-right,rear-left,rear-right");
  EXPECT_EQ(s.playing, 1u);
  EXPECT_EQ(s.underruns, 0u);
  // It renders by itself: the frames move on (the deadline only bounds a failure).
  const uint64_t first = s.frames;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (s.frames == first && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    NUV_device_status(&s);
  }
  EXPECT_GT(s.frames, first);
  EXPECT_EQ(s.peak[0], 0.0f) << "nothing plays";

  NUV_digital_handle_release(nullptr);
  EXPECT_EQ(NUV_device_status(&s), 0) << "a closed output shows no device";
  // Back to the setting (ALSOFT_DRIVERS=null here) for the tests that follow.
  ASSERT_EQ(NUV_device_open(nullptr, 0, 0), 1) << tol32::last_error();
  ASSERT_EQ(NUV_device_status(&s), 1);
  EXPECT_EQ(s.channels, 2u);
  NUV_digital_handle_release(nullptr);
}

// A clock's work is done at the frames it asks for: every piece starts where the last
// ended and none crosses a frame the clock named; taken away, it is never called again.
struct Pieces {
  std::mutex m;
  std::condition_variable enough;
  std::vector<uint64_t> due;  // the frame of each call
  std::vector<uint32_t> rendered;
  static constexpr uint64_t kEvery = 300;
};

TEST(Device, AClockWorksBetweenPiecesAtTheFramesItAsksFor) {
  ASSERT_EQ(NUV_device_open("null", 0, 2), 1) << tol32::last_error();
  Pieces p;
  NuvDeviceClock clock{};
  clock.context = &p;
  clock.due = [](void* c, uint64_t frame) -> uint32_t {
    auto* p = static_cast<Pieces*>(c);
    const std::lock_guard<std::mutex> hold(p->m);
    p->due.push_back(frame);
    return static_cast<uint32_t>(Pieces::kEvery - frame % Pieces::kEvery);
  };
  clock.rendered = [](void* c, const float*, uint32_t count) {
    auto* p = static_cast<Pieces*>(c);
    const std::lock_guard<std::mutex> hold(p->m);
    p->rendered.push_back(count);
    if (p->rendered.size() >= 40) p->enough.notify_all();
  };
  ASSERT_EQ(NUV_device_set_clock(&clock), 1);
  {
    std::unique_lock<std::mutex> hold(p.m);
    ASSERT_TRUE(p.enough.wait_for(hold, std::chrono::seconds(10),
                                  [&] { return p.rendered.size() >= 40; }));
  }
  ASSERT_EQ(NUV_device_set_clock(nullptr), 1);
  std::vector<uint64_t> due;
  std::vector<uint32_t> rendered;
  {
    const std::lock_guard<std::mutex> hold(p.m);
    due = p.due;
    rendered = p.rendered;
  }
  ASSERT_EQ(due.size(), rendered.size()) << "a call in progress was let finish";
  for (size_t i = 0; i + 1 < due.size(); ++i) {
    EXPECT_EQ(due[i + 1], due[i] + rendered[i]) << "piece " << i;
    EXPECT_LE(due[i] % Pieces::kEvery + rendered[i], Pieces::kEvery) << "piece " << i;
  }
  // The device plays on without it.
  uint64_t rendered_now = 0, heard = 0;
  ASSERT_EQ(NUV_device_position(&rendered_now, &heard), 1);
  EXPECT_LE(heard, rendered_now);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  uint64_t later = rendered_now;
  while (later < rendered_now + 2000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    NUV_device_position(&later, nullptr);
  }
  EXPECT_GE(later, rendered_now + 2000);
  {
    const std::lock_guard<std::mutex> hold(p.m);
    EXPECT_EQ(p.due.size(), due.size()) << "called after it was taken away";
  }
  NUV_digital_handle_release(nullptr);
  EXPECT_EQ(NUV_device_set_clock(&clock), 0) << "no device plays";
  EXPECT_EQ(NUV_device_position(nullptr, nullptr), 0);
}
}  // namespace
