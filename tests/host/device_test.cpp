// The real-time output's device choice without a sound server: what NUV_device_open
// refuses before it opens anything, and the device that plays to nothing, which
// renders on the clock and shows its state.
#include "host/device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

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
}  // namespace
