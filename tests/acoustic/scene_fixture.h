// A whole scene on the offline path: the host renders on a loopback device, the
// provider is loaded by path and driven through its table entries, as a user would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <vector>

#include "host/client.h"
#include "host/offline.h"
#include "tests/acoustic/loopback_fixture.h"

namespace acoustic {

struct Sample3D;
using Handle = Sample3D*;
using Object = uint32_t;
using EosFn = void(KEV_CALL*)(uintptr_t);

class Scene : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NUV_offline_open(kRate, 2), 1) << tol32::last_error();
    provider_ = tol32::Provider(KEV3D_PROVIDER_PATH);
    ASSERT_TRUE(provider_) << provider_.error();
    startup_ = provider_.entry<int32_t()>("KEV_startup");
    activate_ = provider_.entry<int32_t(int32_t)>("KEV_activate");
    allocate_ = provider_.entry<Handle()>("KEV_allocate_3D_sample_handle");
    set_data_ = provider_.entry<int32_t(Handle, const SampleInfo*)>("KEV_set_3D_sample_data");
    start_ = provider_.entry<void(Handle)>("KEV_start_3D_sample");
    position_ = provider_.entry<void(Object*, float, float, float)>("KEV_set_3D_position");
    velocity_ = provider_.entry<void(Object*, float, float, float)>("KEV_set_3D_velocity_vector");
    orientation_ = provider_.entry<void(Object*, float, float, float, float, float, float)>(
        "KEV_set_3D_orientation");
    distances_ = provider_.entry<void(Handle, float, float)>("KEV_set_3D_sample_distances");
    cone_ = provider_.entry<void(Handle, float, float, int32_t)>("KEV_set_3D_sample_cone");
    volume_ = provider_.entry<void(Handle, int32_t)>("KEV_set_3D_sample_volume");
    loops_ = provider_.entry<void(Handle, int32_t)>("KEV_set_3D_sample_loop_count");
    eos_ = provider_.entry<EosFn(uintptr_t, Handle, EosFn)>("KEV_set_3D_EOS");
    status_ = provider_.entry<uint32_t(Handle)>("KEV_3D_sample_status");
    speaker_ = provider_.entry<void(int32_t)>("KEV_set_3D_speaker_type");
    ASSERT_TRUE(startup_ && activate_ && allocate_ && set_data_ && start_ && position_ &&
                velocity_ && orientation_ && distances_ && cone_ && volume_ && loops_ && eos_ &&
                status_ && speaker_)
        << "the provider lacks table entries";
    startup_();
    ASSERT_EQ(activate_(1), 0) << tol32::last_error();
  }
  void TearDown() override {
    if (activate_) activate_(0);
    if (auto shutdown = provider_.entry<int32_t()>("KEV_shutdown")) shutdown();
  }

  // A 16-bit mono sine of `seconds` at `rate`, phase continuous.
  static std::vector<int16_t> sine(uint32_t rate, double hz, double seconds, double amp = 0.5) {
    std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<int16_t>(std::lround(32767 * amp * std::sin(2 * kPi * hz * i / rate)));
    return s;
  }

  // A bound voice at (x, y, z), not started; loops as the provider counts them.
  // The data stays the application's: the fixture keeps a copy while voices play.
  Handle voice(const std::vector<int16_t>& samples, uint32_t rate, float x, float y, float z,
               int32_t loops = 0) {
    const std::vector<int16_t>& pcm = data_.emplace_back(samples);
    Handle h = allocate_();
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return nullptr;
    const SampleInfo info{kFormatLinearPcm, pcm.data(), uint32_t(pcm.size() * 2), rate, 16, 1};
    EXPECT_EQ(set_data_(h, &info), 1) << tol32::last_error();
    position_(object(h), x, y, z);
    loops_(h, loops);
    return h;
  }
  static Object* object(Handle h) { return reinterpret_cast<Object*>(h); }
  static Object* listener() {
    static Object token = 1;  // any word holding 1 names the listener
    return &token;
  }

  Rendered render(double seconds) {
    Rendered r;
    r.channels = 2;
    const auto frames = static_cast<uint32_t>(kRate * seconds);
    r.samples.assign(size_t(frames) * 2, 0.0f);
    EXPECT_EQ(NUV_offline_render(r.samples.data(), frames), frames);
    return r;
  }
  // Left and right RMS over `seconds` after a settling tenth of a second.
  std::pair<double, double> level(double seconds = 0.5) {
    render(0.1);
    const Rendered r = render(seconds);
    return {r.rms(0), r.rms(1)};
  }

  std::deque<std::vector<int16_t>> data_;
  tol32::Provider provider_;
  tol32::Entry<int32_t()> startup_;
  tol32::Entry<int32_t(int32_t)> activate_;
  tol32::Entry<Handle()> allocate_;
  tol32::Entry<int32_t(Handle, const SampleInfo*)> set_data_;
  tol32::Entry<void(Handle)> start_;
  tol32::Entry<void(Object*, float, float, float)> position_, velocity_;
  tol32::Entry<void(Object*, float, float, float, float, float, float)> orientation_;
  tol32::Entry<void(Handle, float, float)> distances_;
  tol32::Entry<void(Handle, float, float, int32_t)> cone_;
  tol32::Entry<void(Handle, int32_t)> volume_, loops_;
  tol32::Entry<EosFn(uintptr_t, Handle, EosFn)> eos_;
  tol32::Entry<uint32_t(Handle)> status_;
  tol32::Entry<void(int32_t)> speaker_;
};

}  // namespace acoustic
