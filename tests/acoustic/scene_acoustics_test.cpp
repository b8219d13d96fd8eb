// Scenes rendered offline through the host and the provider: what a listener hears
// follows what the application asked for, deterministically in rendered time.
#include <cstring>
#include <mutex>
#include <string>

#include "tests/acoustic/scene_fixture.h"

namespace acoustic {
namespace {

constexpr uint32_t kVoiceRate = 22050;

TEST_F(Scene, BalanceByPosition) {
  Handle h = voice(sine(kVoiceRate, 1000, 1), kVoiceRate, 5, 0, 0);
  start_(h);
  const auto right = level();
  EXPECT_GT(right.second, 4 * right.first + 1e-4) << right.first << " " << right.second;
  position_(object(h), -5, 0, 0);
  const auto left = level();
  EXPECT_GT(left.first, 4 * left.second + 1e-4);
  position_(object(h), 0, 0, 5);  // in front: the listener faces +z
  const auto front = level();
  EXPECT_NEAR(front.first / front.second, 1.0, 0.02);
  RecordProperty("balance_right_R_over_L",
                 std::to_string(right.second / std::max(right.first, 1e-9)));
}

TEST_F(Scene, DistanceLawBetweenMinAndMaxAndMuteBeyond) {
  Handle h = voice(sine(kVoiceRate, 1000, 1), kVoiceRate, 0, 0, 1);
  distances_(h, 40, 1);  // maximum, minimum
  start_(h);
  const double at1 = level().first;
  for (const float d : {2.0f, 4.0f, 8.0f, 16.0f}) {
    SCOPED_TRACE(d);
    position_(object(h), 0, 0, d);
    EXPECT_NEAR(level().first / at1, 1.0 / d, 0.01 / d);
  }
  position_(object(h), 0, 0, 41);
  EXPECT_LT(level().first, 1e-6);
}

TEST_F(Scene, ConeAttenuatesBehindTheVoice) {
  Handle h = voice(sine(kVoiceRate, 1000, 1), kVoiceRate, 0, 0, 4);
  start_(h);
  cone_(h, 30, 90, 63);                        // outside volume 63 of 127: -609 hundredths
  orientation_(object(h), 0, 0, -1, 0, 1, 0);  // facing the listener
  const double facing = level().first;
  orientation_(object(h), 0, 0, 1, 0, 1, 0);  // facing away
  EXPECT_NEAR(20 * std::log10(level().first / facing), -6.09, 0.1);
}

TEST_F(Scene, DopplerShiftOfAMovingVoiceWithinOnePercent) {
  const double f0 = 1000;
  Handle h = voice(sine(kVoiceRate, f0, 2), kVoiceRate, 0, 0, 20);
  start_(h);
  velocity_(object(h), 0, 0, -0.03433f);  // units per millisecond: 34.33 per second, approaching
  render(0.1);
  const double f = render(1).frequency(0);
  const double expected = f0 * 343.3 / (343.3 - 34.33);
  EXPECT_NEAR(f / expected, 1.0, 0.01) << f;
  RecordProperty("doppler_error_percent", std::to_string(100 * (f / expected - 1)));
}

TEST_F(Scene, VolumeFollowsTheProvidersAttenuation) {
  Handle h = voice(sine(kVoiceRate, 1000, 1), kVoiceRate, 0, 0, 1);
  start_(h);
  const double full = level().first;
  for (const int32_t v : {126, 100, 64, 32, 8}) {
    SCOPED_TRACE(v);
    volume_(h, v);
    const double expected_db = -20 * std::log10(127.0 / v);
    EXPECT_NEAR(20 * std::log10(level().first / full), expected_db, 0.1);
  }
  volume_(h, 0);
  EXPECT_LT(level().first, 1e-6);
}

TEST_F(Scene, LoopingVoiceIsSeamlessAcrossHalfBuffers) {
  // Longer than the ring, so the stream service refills half after half.
  const double hz = 440;  // whole periods in the half second, so the loop point is smooth
  Handle h = voice(sine(kVoiceRate, hz, 0.5, 0.5), kVoiceRate, 0, 0, 0.5f);
  start_(h);
  render(0.2);
  const Rendered r = render(4);
  double peak = 0, worst = 0;
  size_t at = 0;
  for (size_t i = 1; i < r.frames(); ++i) {
    peak = std::max(peak, double(std::fabs(r.samples[i * 2])));
    const double step = std::fabs(r.samples[i * 2] - r.samples[(i - 1) * 2]);
    if (step > worst) {
      worst = step;
      at = i;
    }
  }
  EXPECT_GT(peak, 0.1);
  EXPECT_LE(worst, peak * 2 * kPi * hz / kRate * 1.1) << "at frame " << at;
}

struct EndLog {
  std::mutex m;
  std::vector<uint64_t> at_us;
};
EndLog g_ends;
void KEV_CALL note_end(uintptr_t) {
  const uint64_t t = NUV_offline_time_us();
  const std::lock_guard<std::mutex> hold(g_ends.m);
  g_ends.at_us.push_back(t);
}

// The callback comes on the first 50 ms service tick at or after the end estimate,
// and the estimate runs early by less than 1 ms per refill that copied data (each
// refill rounds its play time down). The render is deterministic, so each side is
// bounded by exactly that.
TEST_F(Scene, EndOfSampleCallbackOnTheFirstTickAfterTheAudibleEnd) {
  for (const double seconds : {0.3, 1.0, 1.7}) {
    SCOPED_TRACE(seconds);
    {
      const std::lock_guard<std::mutex> hold(g_ends.m);
      g_ends.at_us.clear();
    }
    const std::vector<int16_t> pcm = sine(kVoiceRate, 500, seconds);
    Handle h = voice(pcm, kVoiceRate, 0, 0, 1, 1);
    eos_(0, h, note_end);
    const uint64_t t0 = NUV_offline_time_us();
    start_(h);
    const Rendered r = render(seconds + 1.0);
    size_t last = 0;
    for (size_t i = 0; i < r.frames(); ++i)
      if (std::fabs(r.samples[i * 2]) > 1e-3) last = i;
    const double audible_end_ms = 1000.0 * (last + 1) / kRate;
    const double refills = std::ceil(pcm.size() * 2 / 16384.0);
    const std::lock_guard<std::mutex> hold(g_ends.m);
    ASSERT_EQ(g_ends.at_us.size(), 1u) << "the callback came " << g_ends.at_us.size() << " times";
    const double callback_ms = (g_ends.at_us[0] - t0) / 1000.0;
    // A sine's last loud sample lies within a few samples of its true end.
    const double measure_ms = 0.5;
    EXPECT_GE(callback_ms, audible_end_ms - refills - measure_ms) << "before the end estimate";
    EXPECT_LT(callback_ms, audible_end_ms + 50.0 + measure_ms) << "later than the next tick";
    RecordProperty("callback_delay_ms_" + std::to_string(int(seconds * 10)),
                   std::to_string(callback_ms - audible_end_ms));
  }
}

TEST_F(Scene, SixteenVoicesAtOnce) {
  std::vector<Handle> voices;
  for (int i = 0; i < 16; ++i) {
    const double a = 2 * kPi * i / 16;
    voices.push_back(voice(sine(kVoiceRate, 300 + 40 * i, 1, 0.2), kVoiceRate,
                           float(3 * std::sin(a)), 0, float(3 * std::cos(a))));
    ASSERT_NE(voices.back(), nullptr);
    start_(voices.back());
  }
  EXPECT_EQ(allocate_(), nullptr);  // the pool holds sixteen
  const auto lr = level(1.0);
  EXPECT_GT(lr.first, 0.05);
  EXPECT_GT(lr.second, 0.05);
  for (Handle h : voices) EXPECT_EQ(status_(h), 4u);  // playing
}

TEST_F(Scene, HeadphonesTurnHrtfOn) {
  // The output names its renderer and, while HRTF runs, the data set.
  auto text = [](uint32_t (*get)(char*, uint32_t)) {
    char s[256] = "stale";
    const uint32_t n = get(s, sizeof s);
    EXPECT_EQ(n, std::strlen(s));
    return std::string(s);
  };
  EXPECT_NE(text(NUV_output_renderer).find("ALSOFT"), std::string::npos);
  EXPECT_EQ(NUV_output_hrtf(), 0);
  EXPECT_EQ(text(NUV_output_hrtf_name), "");
  speaker_(1);
  EXPECT_EQ(NUV_output_hrtf(), 1);
  EXPECT_NE(text(NUV_output_hrtf_name), "");
  speaker_(0);
  EXPECT_EQ(NUV_output_hrtf(), 0);
  EXPECT_EQ(text(NUV_output_hrtf_name), "");
}

TEST_F(Scene, SameSceneRendersTheSameTwice) {
  // Rendered time drives everything: two renders from the same start agree.
  const std::vector<int16_t> pcm = sine(kVoiceRate, 700, 0.8);
  std::vector<float> first;
  for (int pass = 0; pass < 2; ++pass) {
    Handle h = voice(pcm, kVoiceRate, 2, 0, 3, 1);
    start_(h);
    Rendered r = render(1.2);
    if (pass == 0)
      first = r.samples;
    else
      EXPECT_EQ(r.samples, first);
  }
}

}  // namespace
}  // namespace acoustic
