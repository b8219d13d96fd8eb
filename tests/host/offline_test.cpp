// Offline rendering on the virtual clock: timers run at the first frame at or after
// their due time with the clock reading that time, and a scene renders to the same
// samples every time it is rendered in the same blocks.
#include "host/offline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/client.h"
#include "host/provider_api.h"
#include "host/timers.h"

namespace {
constexpr uint32_t kRate = 44100;

struct Seen {
  uint64_t clock_us;     // the timer service's clock during the callback
  uint64_t rendered_us;  // time of the frames rendered when the callback ran
};
std::mutex g_seen_mutex;
std::vector<Seen> g_seen;
uint64_t g_start_us = 0;
bool g_nested_render_refused = false;

void KEV_CALL note_time(uintptr_t) {
  float frame[2];
  g_nested_render_refused = NUV_offline_render(frame, 1) == 0;
  const std::lock_guard<std::mutex> hold(g_seen_mutex);
  g_seen.push_back({host::timers_now_us() - g_start_us, NUV_offline_time_us()});
}

TEST(Offline, TimersRunAtTheFirstFrameAtOrAfterTheirDueTime) {
  ASSERT_EQ(NUV_offline_open(kRate, 2), 1) << tol32::last_error();
  g_start_us = host::timers_now_us();
  g_seen.clear();
  const uint32_t t = NUV_register_timer(note_time);
  NUV_set_timer_period(t, 7000);  // 308.7 frames: never on a frame
  NUV_start_timer(t);
  // Blocks that end before, on and after due frames.
  std::vector<float> out(2 * 1000);
  for (uint32_t frames : {300u, 9u, 1000u, 2u}) {
    EXPECT_EQ(NUV_offline_render(out.data(), frames), frames);
  }
  NUV_release_timer_handle(t);
  NUV_offline_close();

  // Due at 7000 k µs; the first frame at or after it is ceil(0.3087 k) ... and its
  // time is that frame / 44100 s, rounded down to the microsecond.
  const std::vector<std::pair<uint64_t, uint64_t>> want = {
      {7000, 7006}, {14000, 14013}, {21000, 21020}, {28000, 28004}};
  ASSERT_EQ(g_seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(g_seen[i].clock_us, want[i].first) << "tick " << i;
    EXPECT_EQ(g_seen[i].rendered_us, want[i].second) << "tick " << i;
  }
  EXPECT_TRUE(g_nested_render_refused) << "a callback cannot render inside a render";
}

#if defined(KEV3D_SO)
int g_ends = 0;
void KEV_CALL count_end(uintptr_t) { ++g_ends; }

// Eight voices, some looping, one ending with a callback, two moving; rendered for
// two seconds in blocks of `block` frames.
std::vector<float> render_scene(uint32_t block) {
  std::vector<float> all;
  EXPECT_EQ(NUV_offline_open(kRate, 2), 1) << tol32::last_error();
  {
    tol32::Provider provider(KEV3D_SO);
    EXPECT_TRUE(provider) << provider.error();
    if (!provider) return all;
    const tol32::Api3D api(provider);
    api.startup();
    EXPECT_EQ(api.activate(1), 0) << tol32::last_error();
    std::vector<std::vector<int16_t>> data;
    std::vector<tol32::Sample> voices;
    for (int i = 0; i < 8; ++i) {
      const uint32_t rate = i % 2 == 0 ? 22050 : 44100;
      std::vector<int16_t>& pcm = data.emplace_back(rate * (i == 3 ? 1 : 3) / 4);
      for (size_t n = 0; n < pcm.size(); ++n)
        pcm[n] = static_cast<int16_t>(8000 * std::sin(0.01 * (i + 1) * double(n)));
      tol32::Sample v = api.allocate();
      const SampleInfo info{kFormatLinearPcm, pcm.data(), uint32_t(pcm.size() * 2), rate, 16, 1};
      EXPECT_EQ(api.set_data(v, &info), 1);
      api.set_loop_count(v, i == 3 ? 1 : 0);
      if (i == 3) api.set_eos(0, v, count_end);
      api.set_position(tol32::as_object(v), float(i) - 4, 0, 2);
      api.set_velocity_vector(tol32::as_object(v), i < 2 ? 0.01f : 0, 0, 0);
      if (i < 2) api.auto_update_position(tol32::as_object(v), 1);
      api.start(v);
      voices.push_back(v);
    }
    const uint32_t total = 2 * kRate;
    std::vector<float> out(size_t(block) * 2);
    for (uint32_t done = 0; done < total; done += block) {
      const uint32_t n = std::min(block, total - done);
      EXPECT_EQ(NUV_offline_render(out.data(), n), n);
      all.insert(all.end(), out.begin(), out.begin() + ptrdiff_t(n) * 2);
    }
    for (tol32::Sample v : voices) api.release(v);
    api.activate(0);
    api.shutdown();
  }
  NUV_offline_close();
  return all;
}

TEST(Offline, ASceneRendersTheSameEveryTime) {
  for (uint32_t block : {441u, 1000u}) {
    SCOPED_TRACE(block);
    g_ends = 0;
    const std::vector<float> first = render_scene(block);
    ASSERT_EQ(first.size(), 2u * 2 * kRate);
    EXPECT_EQ(g_ends, 1);
    double energy = 0;
    for (float x : first) energy += double(x) * x;
    EXPECT_GT(energy, 1.0) << "the scene is silent";
    const std::vector<float> again = render_scene(block);
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof(float)), 0);
  }
}
#endif
}  // namespace
