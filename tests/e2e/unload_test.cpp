// The provider's shared object unloaded while it is active and a voice streams, on
// the real host stand-in: by the application (dlclose), after which the host keeps
// running its timers, and by exit() with voices playing and the timer thread ticking.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/client.h"
#include "host/offline.h"

namespace {
struct Sample3D;
using Handle = Sample3D*;

// Loads the provider, activates it and starts a long looping voice.
struct Playing {
  tol32::Provider provider{KEV3D_PROVIDER_PATH};
  std::vector<int16_t> pcm = std::vector<int16_t>(44100, 1000);

  bool start() {
    if (!provider) return false;
    auto startup = provider.entry<int32_t()>("KEV_startup");
    auto activate = provider.entry<int32_t(int32_t)>("KEV_activate");
    auto allocate = provider.entry<Handle()>("KEV_allocate_3D_sample_handle");
    auto bind = provider.entry<int32_t(Handle, const SampleInfo*)>("KEV_set_3D_sample_data");
    auto loops = provider.entry<void(Handle, int32_t)>("KEV_set_3D_sample_loop_count");
    auto start = provider.entry<void(Handle)>("KEV_start_3D_sample");
    auto count = provider.entry<int32_t()>("KEV_active_3D_sample_count");
    startup();
    if (activate(1) != 0) return false;
    const SampleInfo info{kFormatLinearPcm, pcm.data(), uint32_t(pcm.size() * 2), 22050, 16, 1};
    for (int i = 0; i < 4; ++i) {
      Handle h = allocate();
      if (h == nullptr || bind(h, &info) != 1) return false;
      if (i == 0) first = h;
      loops(h, 0);
      start(h);
    }
    return count() == 4;
  }

  // Waits (at most `seconds`) until the service has refilled a half of the first voice.
  bool streamed(double seconds) {
    auto offset = provider.entry<uint32_t(Handle)>("KEV_3D_sample_offset");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (offset(first) > 32768) return true;
      std::this_thread::yield();
    }
    return false;
  }
  Handle first = nullptr;
};

void render(double seconds) {
  std::vector<float> out(size_t(48000 * seconds) * 2);
  ASSERT_EQ(NUV_offline_render(out.data(), uint32_t(out.size() / 2)), out.size() / 2);
}

TEST(Unload, WhileActiveAndStreamingTheHostRunsOnWithoutItsCallbacks) {
  ASSERT_EQ(NUV_offline_open(48000, 2), 1) << tol32::last_error();
  {
    Playing p;
    ASSERT_TRUE(p.start()) << tol32::last_error();
    render(0.5);  // the voices stream: both timers tick
    p.provider.unload();
  }
  // Several periods of both timers: none of the unloaded code may be called.
  render(1.0);
  NUV_offline_close();
  NUV_digital_handle_release(nullptr);  // no device left open at exit
}

TEST(Unload, ExitWithVoicesPlayingEndsCleanly) {
  // A fresh process: a forked one would lack the host's timer thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Playing p;
        if (!p.start()) std::_Exit(3);
        // Real time: the host's timer thread is ticking while the process exits.
        if (!p.streamed(5.0)) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
}  // namespace

namespace {
// Closing the listener and closing an object are one function in the published table:
// a host may tell the two apart by comparing them, and finds them equal.
TEST(PublishedTable, CloseListenerAndCloseObjectAreOneFunction) {
  tol32::Provider provider{KEV3D_PROVIDER_PATH};
  ASSERT_TRUE(provider) << provider.error();
  const auto listener = provider.entry<void(void*)>("KEV_3D_close_listener", tol32::kAudioServices);
  const auto object = provider.entry<void(void*)>("KEV_3D_close_object", tol32::kAudioServices);
  ASSERT_TRUE(listener && object);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(listener.raw()), reinterpret_cast<uintptr_t>(object.raw()));
}
}  // namespace
