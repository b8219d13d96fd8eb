// Loudness and directivity: the volume curve and its rounding, obstruction and
// occlusion, the cone, the distances, and what a free voice does with them.
#include <cmath>
#include <limits>

#include "tests/support/fixture.h"
#include "tests/voice/brackets.h"

namespace scripted {
namespace {

using LoudnessTest = ProviderTest;

// The first two tests call the conversion functions directly, without a provider; the others go
// through the entries of an activated provider and compare the logged DirectSound calls with what
// the getters report. A setter stores its value in the voice and, if the voice has buffers, sends
// the result on. For loudness that result is volume * (1 - obstruction) * (1 - occlusion), turned
// into hundredths of a decibel by 2000 * log10(v / 127) and rounded to an integer. Cone and
// distances are sent deferred and need one commit on the listener.
TEST(VolumeCurve, ThresholdsAndCurve) {
  const float silent = 0.0001f;
  const float full = 127.0f - 0.0001f;
  struct Case {
    float v;
    double expected;
  };
  // Both thresholds belong to the flat parts of the curve. NaN counts as full volume, not silence.
  // Half volume, 63.5, gives 2000 * log10(0.5), about -602, and must match exactly because
  // rounding is a separate step.
  const Case cases[] = {
      {0.0f, -10000},
      {-3.0f, -10000},
      {silent, -10000},  // the single-precision threshold itself is still silence
      {127.0f, 0},
      {500.0f, 0},
      {full, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {-std::numeric_limits<float>::infinity(), -10000},
      {63.5f, -2000 * std::log10(2.0)},
  };
  for (const Case& c : cases) EXPECT_EQ(volume_to_attenuation(c.v), c.expected) << c.v;
  // Just above the lower threshold the curve goes below -10000 and is not clamped.
  EXPECT_LT(volume_to_attenuation(std::nextafter(silent, 1.0f)), -12000);
  // Just below the upper threshold it is a hair under full volume.
  const double below_full = volume_to_attenuation(std::nextafter(full, 0.0f));
  // The exact value is about -0.0007, which shows that the curve, not the flat part, was used.
  EXPECT_LT(below_full, 0);
  EXPECT_GT(below_full, -0.01);
}

TEST(VolumeCurve, RoundsToSinglePrecisionThenToEvenInteger) {
  // Ties go to the even neighbour: -0.5 becomes 0, while -1.5 and -2.5 both become -2. The values
  // -6.866 and -595.25 are what volumes 126 and 64 give, and they return in the next test as -7
  // and -595.
  const std::pair<double, LONG> cases[] = {
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {-6.866, -7},
      {-595.25, -595},
      {-10000, -10000},
      {-11988.54, -11989},
      // Rounded straight to an integer this would be -7; as a float it is -6.5 exactly.
      {-6.50000001, -6},
  };
  for (auto [a, expected] : cases) EXPECT_EQ(attenuation_to_long(a), expected) << a;
}

TEST_F(LoudnessTest, VolumeReachesTheBufferThroughTheCurve) {
  struct Case {
    int32_t volume;
    float obstruction, occlusion;
    int32_t stored;
    double sent;
  };
  // With both factors at 0.5, 127 * 0.5 * 0.5 = 31.75, a quarter of full volume, so 2000 *
  // log10(0.25) rounds to -1204. An obstruction of 1.5 makes the factor -0.5 and the product
  // -63.5, which the curve treats as silence.
  const Case cases[] = {
      {127, 0, 0, 127, 0},
      {126, 0, 0, 126, -7},
      {64, 0, 0, 64, -595},
      {0, 0, 0, 0, -10000},
      {200, 0, 0, 127, 0},
      {-5, 0, 0, 0, -10000},
      {127, 0.5f, 0.5f, 127, -1204},  // effective 31.75
      {127, 0.5f, 0, 127, -602},
      {127, 0, 0.5f, 127, -602},
      {127, 1.5f, 0, 127, -10000},       // effective volume negative
      {127, 0.999999f, 0, 127, -11989},  // below -10000, passed on unchanged
  };
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volume << " " << c.obstruction << " " << c.occlusion);
    // These two setters send a volume of their own, so they run before the log is cleared. The
    // voice is shared by all rows, so each row has to set all three values.
    KEV_set_3D_sample_obstruction(v, c.obstruction);
    KEV_set_3D_sample_occlusion(v, c.occlusion);
    clear_log();
    KEV_set_3D_sample_volume(v, c.volume);
    EXPECT_TRUE(matches(log_without_noise(), {{"buffer1", "SetVolume", {c.sent}}}));
    EXPECT_EQ(brackets(log()), (std::vector<std::vector<std::string>>{{"buffer1.SetVolume"}}));
    EXPECT_EQ(KEV_3D_sample_volume(v), c.stored);
    // Stored as given, never clamped.
    EXPECT_EQ(KEV_3D_sample_obstruction(v), c.obstruction);
    EXPECT_EQ(KEV_3D_sample_occlusion(v), c.occlusion);
  }
}

TEST_F(LoudnessTest, ObstructionAndOcclusionApplyTheVolumeAtOnce) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  // Each setter resends the whole product: 127 * 0.5 gives -602, and the second halving gives
  // -1204.
  KEV_set_3D_sample_obstruction(v, 0.5f);
  KEV_set_3D_sample_occlusion(v, 0.5f);
  EXPECT_TRUE(matches(log_without_noise(), {
                                               {"buffer1", "SetVolume", {-602}},
                                               {"buffer1", "SetVolume", {-1204}},
                                           }));
}

TEST_F(LoudnessTest, WithoutBuffersValuesAreOnlyStoredAndVolumeStillClamped) {
  activate();
  // Allocated but not bound, so there is no buffer to send anything to.
  Sample3D* v = KEV_allocate_3D_sample_handle();
  ASSERT_NE(v, nullptr);
  // Activation zeroed the record: nothing bound yet reports zeros.
  float mx = -1, mn = -1;
  KEV_3D_sample_distances(v, &mx, &mn);
  EXPECT_EQ(mx, 0.0f);
  EXPECT_EQ(mn, 0.0f);
  KEV_set_3D_sample_volume(v, 200);
  EXPECT_EQ(KEV_3D_sample_volume(v), 127);
  KEV_set_3D_sample_volume(v, -5);
  EXPECT_EQ(KEV_3D_sample_volume(v), 0);
  KEV_set_3D_sample_obstruction(v, 0.25f);
  KEV_set_3D_sample_occlusion(v, 2.0f);
  // The outside volume of 200 is clamped only on the way to a 3D buffer, unlike the plain volume,
  // which is clamped when stored.
  KEV_set_3D_sample_cone(v, 10, 20, 200);
  KEV_set_3D_sample_distances(v, 5, 50);  // minimum above maximum: kept as given
  EXPECT_TRUE(matches(log_without_noise(), {}));
  float in = 0, out = 0;
  int32_t ov = 0;
  KEV_3D_sample_cone(v, &in, &out, &ov);
  EXPECT_EQ(ov, 200);  // not clamped without a 3D buffer
  KEV_3D_sample_distances(v, &mx, &mn);
  EXPECT_EQ(mx, 5.0f);
  EXPECT_EQ(mn, 50.0f);
  EXPECT_EQ(KEV_3D_sample_obstruction(v), 0.25f);
  EXPECT_EQ(KEV_3D_sample_occlusion(v), 2.0f);
}

TEST_F(LoudnessTest, ConeAnglesRoundToEvenAndOutsideVolumeFollowsTheCurve) {
  struct Case {
    float inner, outer;
    int32_t outside;
    double sent_inner, sent_outer, sent_volume;
    int32_t reported_outside;
  };
  // Angles ending in .5 go to the even degree: 22.5 to 22, 359.5 to 360, 0.5 to 0 and 1.5 to 2. An
  // outside volume of 63 gives 2000 * log10(63 / 127), about -608.9, sent as -609; 200 is clamped
  // to 127 and so sent as 0.
  const Case cases[] = {
      {22.5f, 90.5f, 63, 22, 90, -609, 63}, {359.5f, 359.5f, 127, 360, 360, 0, 127},
      {0.5f, 1.5f, 0, 0, 2, -10000, 0},     {30, 90, 100, 30, 90, -208, 100},
      {30, 90, 200, 30, 90, 0, 127},        {30, 90, -4, 30, 90, -10000, 0},
  };
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inner << " " << c.outer << " " << c.outside);
    clear_log();
    KEV_set_3D_sample_cone(v, c.inner, c.outer, c.outside);
    EXPECT_TRUE(matches(log_without_noise(),
                        {
                            {"3d1", "SetConeAngles", {c.sent_inner, c.sent_outer, DS3D_DEFERRED}},
                            {"3d1", "SetConeOutsideVolume", {c.sent_volume, DS3D_DEFERRED}},
                            {"listener1", "CommitDeferredSettings"},
                        }));
    // One lock covers both settings and their commit, so no other holder of the host lock can come
    // between them.
    EXPECT_EQ(
        brackets(log()),
        (std::vector<std::vector<std::string>>{{"3d1.SetConeAngles", "3d1.SetConeOutsideVolume",
                                                "listener1.CommitDeferredSettings"}}));
    float in = 0, out = 0;
    int32_t ov = 0;
    KEV_3D_sample_cone(v, &in, &out, &ov);
    // The getters return the angles as given, not as rounded for DirectSound, but the outside
    // volume after clamping.
    EXPECT_EQ(in, c.inner);
    EXPECT_EQ(out, c.outer);
    EXPECT_EQ(ov, c.reported_outside);
  }
}

TEST_F(LoudnessTest, OddConeAnglesAreSentAsDefinedValues) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  // Converting NaN or a float beyond the integer's range is undefined in C++, so both have to be
  // caught before the conversion; 0 is sent for either.
  KEV_set_3D_sample_cone(v, std::numeric_limits<float>::quiet_NaN(), 1e30f, 127);
  const auto calls = call_log().calls_to("3d1");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].method, "SetConeAngles");
  EXPECT_EQ(calls[0].args[0], 0);
  EXPECT_EQ(calls[0].args[1], 0);
}

TEST_F(LoudnessTest, DistancesInOneBracketWithOneCommit) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  // The maximum comes first in the argument list. Here it is the smaller of the two, and the pair
  // is neither swapped nor refused.
  KEV_set_3D_sample_distances(v, 10, 20);
  EXPECT_TRUE(matches(log_without_noise(), {
                                               {"3d1", "SetMaxDistance", {10, DS3D_DEFERRED}},
                                               {"3d1", "SetMinDistance", {20, DS3D_DEFERRED}},
                                               {"listener1", "CommitDeferredSettings"},
                                           }));
  EXPECT_EQ(brackets(log()),
            (std::vector<std::vector<std::string>>{
                {"3d1.SetMaxDistance", "3d1.SetMinDistance", "listener1.CommitDeferredSettings"}}));
  float mx = 0, mn = 0;
  // Either output pointer may be null when the caller wants just one of the values.
  KEV_3D_sample_distances(v, &mx, nullptr);
  KEV_3D_sample_distances(v, nullptr, &mn);
  EXPECT_EQ(mx, 10.0f);
  EXPECT_EQ(mn, 20.0f);
}

TEST_F(LoudnessTest, NoCommitWithoutAListener) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  // Buffers without a listener object to commit through.
  IDirectSound3DListener* listener = g_listener.object;
  // Removed only after binding, and put back before the checks so that later teardown finds it.
  // The settings are still sent to the 3D buffer; only the commit drops out.
  g_listener.object = nullptr;
  KEV_set_3D_sample_distances(v, 10, 20);
  KEV_set_3D_sample_cone(v, 90, 180, 63);
  g_listener.object = listener;
  EXPECT_TRUE(matches(log_without_noise(), {
                                               {"3d1", "SetMaxDistance", {10}},
                                               {"3d1", "SetMinDistance", {20}},
                                               {"3d1", "SetConeAngles", {90, 180}},
                                               {"3d1", "SetConeOutsideVolume", {-609}},
                                           }));
}

TEST_F(LoudnessTest, FreeVoicesAndForeignHandlesAreLeftAlone) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  KEV_set_3D_sample_volume(v, 90);
  KEV_set_3D_sample_obstruction(v, 0.25f);
  KEV_release_3D_sample_handle(v);
  Sample3D outside{};
  outside.status = SAMPLE_DONE;
  outside.volume = 55;
  // A released voice, null, a record outside the pool that looks allocated, and an address taken
  // from a field inside the pool.
  Sample3D* handles[] = {v, nullptr, &outside, reinterpret_cast<Sample3D*>(&g_pool[2].status)};
  for (Sample3D* h : handles) {
    clear_log();
    KEV_set_3D_sample_volume(h, 10);
    KEV_set_3D_sample_obstruction(h, 0.75f);
    KEV_set_3D_sample_occlusion(h, 0.75f);
    KEV_set_3D_sample_cone(h, 1, 2, 3);
    KEV_set_3D_sample_distances(h, 1, 2);
    EXPECT_TRUE(matches(log_without_noise(), {}));
    EXPECT_EQ(KEV_3D_sample_volume(h), 0);
    EXPECT_EQ(KEV_3D_sample_obstruction(h), 0.0f);
    EXPECT_EQ(KEV_3D_sample_occlusion(h), 0.0f);
    // The -1 values show that the getters with output pointers write nothing for a refused handle,
    // whereas those that return a value give 0.
    float in = -1, out = -1, mx = -1, mn = -1;
    int32_t ov = -1;
    KEV_3D_sample_cone(h, &in, &out, &ov);
    KEV_3D_sample_distances(h, &mx, &mn);
    EXPECT_EQ(in, -1.0f);
    EXPECT_EQ(out, -1.0f);
    EXPECT_EQ(ov, -1);
    EXPECT_EQ(mx, -1.0f);
    EXPECT_EQ(mn, -1.0f);
  }
  EXPECT_EQ(outside.volume, 55);
  // The freed voice kept what it held; a new allocation reports it until the next binding.
  ASSERT_EQ(KEV_allocate_3D_sample_handle(), v);
  EXPECT_EQ(KEV_3D_sample_obstruction(v), 0.25f);
  float mx = 0, mn = 0;
  KEV_3D_sample_distances(v, &mx, &mn);
  // 200 is the default maximum from the earlier binding, not the 1 that was tried on the freed
  // voice.
  EXPECT_EQ(mx, 200.0f);
  // ...and it still has its buffers, which get new values (obstruction 0.25 kept).
  clear_log();
  // The product is 127 * 0.75 = 95.25, and 2000 * log10(0.75) is about -249.9, sent as -250.
  KEV_set_3D_sample_volume(v, 127);
  EXPECT_TRUE(matches(log_without_noise(), {{"buffer1", "SetVolume", {-250}}}));
}

}  // namespace
}  // namespace scripted
