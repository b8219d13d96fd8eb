// Every sample entry with handles that are not voices: null, a lone word outside the
// pool, and addresses inside the pool that do not start a record. None may be
// dereferenced as a voice (the address sanitizer reads past the lone word), each
// must behave as on a free voice, and nothing may reach the host or DirectSound.
#include "tests/support/fixture.h"

namespace scripted {
namespace {

class HandlesTest : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    activate();
    // A real voice with buffers beside the bad handles, so any stray write shows.
    real = bound_voice(16, 22050, 4000);
    ASSERT_NE(real, nullptr);
    KEV_set_3D_sample_volume(real, 100);
    clear_log();
  }
  Sample3D* real = nullptr;
};

void KEV_CALL never_called(uintptr_t) { ADD_FAILURE() << "callback on a bad handle"; }

TEST_F(HandlesTest, EntriesTreatHandlesThatAreNotVoicesAsFreeVoices) {
  ObjectKind lone = kKindVoice;
  auto* inside = reinterpret_cast<Sample3D*>(reinterpret_cast<uint8_t*>(&g_pool[2]) + 4);
  Sample3D* const bad[] = {nullptr, reinterpret_cast<Sample3D*>(&lone), inside};
  const SampleInfo info{kFormatLinearPcm, "abcd", 4, 22050, 8, 1};

  for (Sample3D* h : bad) {
    SCOPED_TRACE(testing::Message() << "handle " << static_cast<void*>(h));
    KEV_release_3D_sample_handle(h);
    KEV_start_3D_sample(h);
    KEV_stop_3D_sample(h);
    KEV_resume_3D_sample(h);
    KEV_end_3D_sample(h);
    EXPECT_EQ(KEV_set_3D_sample_data(h, &info), 0);
    KEV_set_3D_sample_volume(h, 10);
    KEV_set_3D_sample_playback_rate(h, 8000);
    KEV_set_3D_sample_offset(h, 5);
    KEV_set_3D_sample_loop_count(h, 3);
    KEV_set_3D_sample_loop_block(h, 1, 2);
    KEV_set_3D_sample_distances(h, 5, 2);
    KEV_set_3D_sample_obstruction(h, 0.5f);
    KEV_set_3D_sample_occlusion(h, 0.5f);
    KEV_set_3D_sample_cone(h, 10, 20, 30);
    EXPECT_EQ(KEV_set_3D_EOS(7, h, never_called), nullptr);

    EXPECT_EQ(KEV_3D_sample_status(h), SAMPLE_FREE);
    EXPECT_EQ(KEV_3D_sample_volume(h), 0);
    EXPECT_EQ(KEV_3D_sample_playback_rate(h), 0u);
    EXPECT_EQ(KEV_3D_sample_offset(h), 0u);
    EXPECT_EQ(KEV_3D_sample_length(h), 0u);
    EXPECT_EQ(KEV_3D_sample_loop_count(h), 0);
    EXPECT_EQ(KEV_3D_sample_obstruction(h), 0.0f);
    EXPECT_EQ(KEV_3D_sample_occlusion(h), 0.0f);
    float a = -1, b = -2;
    int32_t c = -3;
    KEV_3D_sample_distances(h, &a, &b);
    KEV_3D_sample_cone(h, &a, &b, &c);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -2);
    EXPECT_EQ(c, -3);
    EXPECT_EQ(KEV_3D_sample_query_attribute(h, 0), 0);
    EXPECT_EQ(KEV_3D_set_sample_preference(h, 1, 1), -1);
  }
  EXPECT_TRUE(log().empty()) << describe(log().front());
  EXPECT_EQ(lone, kKindVoice);
  // The real voice and the record the interior pointer fell into are untouched.
  EXPECT_EQ(KEV_3D_sample_volume(real), 100);
  EXPECT_EQ(g_pool[2].status, SAMPLE_FREE);
  EXPECT_EQ(KEV_active_3D_sample_count(), 0);
  host().advance_clock(10000);
  for (int i = 0; i < 8; ++i) stream_service(0);
}

}  // namespace
}  // namespace scripted
