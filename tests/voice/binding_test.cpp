// Binding sample data: refusals, the buffer description and wave format handed to
// DirectSound, the defaults in their order, and what each failure leaves behind.
#include "tests/support/fixture.h"
#include "tests/voice/brackets.h"

namespace scripted {
namespace {

// Each test binds data to a voice through KEV_set_3D_sample_data, directly or by way of
// bound_voice, and checks the outcome from three sides: the calls logged by the scripted
// DirectSound, the fields of the voice record, and the errors the host received. The provider has
// to be activated first, and the log is cleared right before the call under test so that it holds
// that call's work alone. Several tests end by deactivating and asking the device for unbalanced
// objects, which shows that replaced or half-made buffers were released too.
void KEV_CALL some_callback(uintptr_t) {}

class BindingTest : public ProviderTest {
 protected:
  // The voice keeps this pointer and does not copy the bytes, so the vector must not be resized
  // while a voice is bound to it.
  std::vector<uint8_t> data = std::vector<uint8_t>(4000, 0x11);
  // The defaults describe data that is accepted; a test overrides just the property it is about.
  SampleInfo info(int bits = 16, uint32_t rate = 22050, int channels = 1, int format = 1) {
    return SampleInfo{format, data.data(), static_cast<uint32_t>(data.size()),
                      rate,   bits,        channels};
  }
};

TEST_F(BindingTest, DefaultsAreAppliedThroughTheEntriesInOrder) {
  activate();
  Sample3D* v = KEV_allocate_3D_sample_handle();
  ASSERT_NE(v, nullptr);
  clear_log();
  const SampleInfo i = info();
  ASSERT_EQ(KEV_set_3D_sample_data(v, &i), 1);
  // The same flags that BufferDescriptionAndWaveFormat spells out by name: 0xB8 for software, 3D,
  // frequency and volume control, plus 0x8000, 0x10000 and 0x20000.
  const double flags = 0x380B8;
  // A volume of 127 is an attenuation of 0, and it is sent three times because volume, obstruction
  // and occlusion are each set through an entry that applies the volume at once. Distances and
  // cone are sent deferred, so each pair needs the commit that follows it.
  EXPECT_TRUE(
      matches(log_without_noise(), {
                                       {"ds", "CreateSoundBuffer", {20, flags, 32768, 0, 0}},
                                       {"buffer1", "QueryInterface", {0}},
                                       {"3d1", "SetMaxDistance", {200, DS3D_DEFERRED}},
                                       {"3d1", "SetMinDistance", {1, DS3D_DEFERRED}},
                                       {"listener1", "CommitDeferredSettings"},
                                       {"buffer1", "SetVolume", {0}},  // volume
                                       {"buffer1", "SetVolume", {0}},  // obstruction
                                       {"buffer1", "SetVolume", {0}},  // occlusion
                                       {"3d1", "SetConeOrientation", {0, 0, 1, DS3D_IMMEDIATE}},
                                       {"3d1", "SetVelocity", {0, 0, 0, DS3D_IMMEDIATE}},
                                       {"3d1", "SetConeAngles", {360, 360, DS3D_DEFERRED}},
                                       {"3d1", "SetConeOutsideVolume", {0, DS3D_DEFERRED}},
                                       {"listener1", "CommitDeferredSettings"},
                                   }));
  using B = std::vector<std::string>;
  // Every default takes the host lock for itself, while deferred settings share one bracket with
  // their commit. The first group is empty because the lock is taken to release old buffers even
  // when there are none.
  EXPECT_EQ(
      brackets(log()),
      (std::vector<B>{
          {},  // release_buffers of a voice that has none
          {"ds.CreateSoundBuffer"},
          {"buffer1.QueryInterface"},
          {"3d1.SetMaxDistance", "3d1.SetMinDistance", "listener1.CommitDeferredSettings"},
          {"buffer1.SetVolume"},
          {"buffer1.SetVolume"},
          {"buffer1.SetVolume"},
          {"3d1.SetConeOrientation"},
          {"3d1.SetVelocity"},
          {"3d1.SetConeAngles", "3d1.SetConeOutsideVolume", "listener1.CommitDeferredSettings"},
      }));
  // The defaults go through entries that lock for themselves, so the binding must have left its
  // own bracket before it calls them.
  EXPECT_FALSE(host().lock_ever_nested());
  // The gate has to be open again, and the host mutex, which entering a gate lets go of for a
  // while, has to be back with the caller.
  EXPECT_EQ(v->gate.load(), 0);
  EXPECT_TRUE(host().mutex_held_by_this_thread());

  EXPECT_EQ(v->status, SAMPLE_DONE);
  EXPECT_EQ(v->data, data.data());
  EXPECT_EQ(v->length, 4000u);
  EXPECT_EQ(v->position, 0u);
  EXPECT_EQ(v->loop_count, 1);
  EXPECT_EQ(v->loop_start, 0u);
  EXPECT_EQ(v->loop_end, kEndOfData);
  EXPECT_EQ(v->playback_rate, 22050u);
  EXPECT_EQ(v->bytes_per_sample, 2);
  EXPECT_EQ(v->last_play_cursor, kNoCursor);
  EXPECT_EQ(KEV_3D_sample_volume(v), 127);
  float mx = 0, mn = 0, in = 0, out = 0;
  int32_t ov = 0;
  KEV_3D_sample_distances(v, &mx, &mn);
  KEV_3D_sample_cone(v, &in, &out, &ov);
  EXPECT_EQ(mx, 200.0f);
  EXPECT_EQ(mn, 1.0f);
  EXPECT_EQ(in, 360.0f);
  EXPECT_EQ(out, 360.0f);
  EXPECT_EQ(ov, 127);
}

TEST_F(BindingTest, BufferDescriptionAndWaveFormat) {
  struct Case {
    int bits;
    uint32_t rate;
    double block_align, avg_bytes;
    int bytes_per_sample;
  };
  const Case cases[] = {
      {16, 22050, 2, 44100, 2},
      {8, 22050, 1, 22050, 1},
      {16, 44100, 2, 88200, 2},
      // Bits are passed on untested: DirectSound is the one to refuse them.
      {4, 8000, 0, 4000, 0},
      {32768, 200000, 4096, double((32768u * 200000u) >> 3), 4096},  // the product wraps at 32 bits
  };
  activate();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits at " << c.rate);
    Sample3D* v = KEV_allocate_3D_sample_handle();
    ASSERT_NE(v, nullptr);
    clear_log();
    const SampleInfo i = info(c.bits, c.rate);
    ASSERT_EQ(KEV_set_3D_sample_data(v, &i), 1);
    const double flags = DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY |
                         DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2 |
                         DSBCAPS_MUTE3DATMAXDISTANCE;
    const auto calls = call_log().calls_to("ds");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(matches(calls, {{"ds",
                                 "CreateSoundBuffer",
                                 {20, flags, 32768, 0, 0, WAVE_FORMAT_PCM, 1, double(c.rate),
                                  c.avg_bytes, c.block_align, double(c.bits), 0}}}));
    EXPECT_EQ(v->bytes_per_sample, c.bytes_per_sample);
    EXPECT_EQ(v->playback_rate, c.rate);
    KEV_release_3D_sample_handle(v);
  }
}

TEST_F(BindingTest, RefusalsChangeNothing) {
  struct Case {
    int format, channels;
    const char* text;
  };
  // Anything but exactly one channel is refused, so 0 fails as 2 does.
  const Case cases[] = {
      {2, 1, "Not linear PCM data"}, {0x55, 1, "Not linear PCM data"},
      {2, 2, "Not linear PCM data"},  // the format is checked first
      {1, 2, "Not monaural data"},   {1, 0, "Not monaural data"},
  };
  activate();
  // Size, rate and width all differ from those offered below, so a field overwritten before the
  // refusal would show.
  Sample3D* v = bound_voice(8, 11025, 500);
  ASSERT_NE(v, nullptr);
  // A successful binding clears the callback; finding it still set proves that the refusal came
  // before any change.
  v->eos_callback = some_callback;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    clear_log();
    // The voice and host are shared by all rows, so the count is compared with its value before
    // the call.
    const int errors = host().error_count();
    const SampleInfo i = info(16, 44100, c.channels, c.format);
    EXPECT_EQ(KEV_set_3D_sample_data(v, &i), 0);
    EXPECT_EQ(host().error_count(), errors + 1);
    EXPECT_EQ(host().last_error(), c.text);
    // The report is the only call: the buffers the voice already has are not released.
    EXPECT_TRUE(matches(log_without_noise(), {{"host", "NUV_set_error", {}, c.text}}));
    EXPECT_EQ(v->eos_callback, some_callback);
    EXPECT_EQ(v->length, 500u);
    EXPECT_EQ(v->playback_rate, 11025u);
    EXPECT_NE(v->buffer, nullptr);
  }
}

TEST_F(BindingTest, FreeAndForeignHandlesAreRefusedWithoutReport) {
  activate();
  Sample3D* v = KEV_allocate_3D_sample_handle();
  ASSERT_NE(v, nullptr);
  KEV_release_3D_sample_handle(v);
  clear_log();
  Sample3D outside{};
  // Makes the record look allocated, so that it can be refused only for lying outside the pool.
  outside.status = SAMPLE_DONE;
  const SampleInfo i = info();
  EXPECT_EQ(KEV_set_3D_sample_data(v, &i), 0);
  EXPECT_EQ(KEV_set_3D_sample_data(nullptr, &i), 0);
  EXPECT_EQ(KEV_set_3D_sample_data(&outside, &i), 0);
  // An address taken from a field inside the pool: lying within the array's bounds must not be
  // enough to be accepted.
  EXPECT_EQ(KEV_set_3D_sample_data(reinterpret_cast<Sample3D*>(&g_pool[1].status), &i), 0);
  EXPECT_EQ(host().error_count(), 0);
  EXPECT_TRUE(matches(log_without_noise(), {}));
  EXPECT_EQ(outside.data, nullptr);

  // No info to read: nothing is bound and nothing reported.
  Sample3D* w = KEV_allocate_3D_sample_handle();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(KEV_set_3D_sample_data(w, nullptr), 0);
  EXPECT_EQ(host().error_count(), 0);
  EXPECT_EQ(w->buffer, nullptr);
}

TEST_F(BindingTest, VolumeComesFromTheHostAndIsClamped) {
  const std::pair<int32_t, int32_t> cases[] = {{127, 127}, {64, 64}, {200, 127}, {-5, 0}};
  activate();
  for (auto [preference, expected] : cases) {
    SCOPED_TRACE(preference);
    // Set before bound_voice, because the preference is read on the way to a bound voice and later
    // changes are not what is tested.
    host().set_preference(kPrefDefaultVolume, preference);
    Sample3D* v = bound_voice(16, 22050, 100);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(KEV_3D_sample_volume(v), expected);
    KEV_release_3D_sample_handle(v);
  }
}

TEST_F(BindingTest, RebindingReleasesTheOldBuffersFirstAndClearsCallbackAndAutoUpdate) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  v->eos_callback = some_callback;
  v->auto_update = 1;
  v->position = 50;
  const SampleInfo i = info(8, 8000);
  ASSERT_EQ(KEV_set_3D_sample_data(v, &i), 1);
  // There is no clear_log here: the rebinding's calls come first because bound_voice leaves the
  // log empty. The 3D interface goes before the buffer it was queried from, and both go before a
  // new buffer is made.
  const auto calls = log_without_noise();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_TRUE(matches({calls.begin(), calls.begin() + 3}, {
                                                              {"3d1", "Release"},
                                                              {"buffer1", "Release"},
                                                              {"ds", "CreateSoundBuffer"},
                                                          }));
  EXPECT_EQ(v->eos_callback, nullptr);
  EXPECT_EQ(v->auto_update, 0);
  EXPECT_EQ(v->position, 0u);
  EXPECT_EQ(v->buffer, dev().last_buffer());
  // Deactivation releases the current buffers, so whatever is still unbalanced afterwards would be
  // a leak from the rebinding.
  ASSERT_EQ(KEV_activate(0), KEV_OK);
  EXPECT_TRUE(dev().unbalanced().empty());
}

TEST_F(BindingTest, CreationFailuresLeaveTheNewDataAndReportOnce) {
  enum class Fail { kCreate, kNoDevice, kQuery };
  struct Case {
    Fail fail;
    const char* text;
    bool inside_bracket;
    bool keeps_buffer;
  };
  // A failed creation is reported while the host lock is still held and leaves no buffer. A failed
  // query is reported after the lock is released, and the buffer just created stays with the
  // voice, without a 3D interface.
  const Case cases[] = {
      {Fail::kCreate, "Could not create secondary DS buffer", true, false},
      {Fail::kNoDevice, "Could not create secondary DS buffer", true, false},
      {Fail::kQuery, "Could not obtain IDirectSound3DBuffer interface", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // gtest sets the fixture up once per test, so each row rebuilds it by hand to start with a
    // fresh device, pool and error count.
    TearDown();
    SetUp();
    activate();
    Sample3D* v = bound_voice(8, 11025, 300);
    ASSERT_NE(v, nullptr);
    v->eos_callback = some_callback;
    // Scripted only after bound_voice, whose own buffer creation would otherwise use up the
    // failure.
    if (c.fail == Fail::kCreate)
      dev().direct_sound()->script().push("CreateSoundBuffer", {DSERR_BADFORMAT});
    if (c.fail == Fail::kQuery) dev().script().push("Buffer.QueryInterface", {E_NOINTERFACE});
    IDirectSound* ds = g_device.direct_sound;
    if (c.fail == Fail::kNoDevice) g_device.direct_sound = nullptr;
    clear_log();

    const SampleInfo i = info(16, 44100);
    EXPECT_EQ(KEV_set_3D_sample_data(v, &i), 0);
    // Put back before the checks, since the deactivation below needs the device to release it.
    g_device.direct_sound = ds;

    EXPECT_EQ(host().error_count(), 1);
    EXPECT_EQ(host().last_error(), c.text);
    // Uses the full log, where each call carries the lock state at the time it was made.
    for (const Call& call : log()) {
      if (call.method == "NUV_set_error") {
        EXPECT_EQ(call.host_lock_held, c.inside_bracket);
      }
    }
    EXPECT_EQ(host().lock_depth(), 0);
    EXPECT_EQ(v->gate.load(), 0);
    EXPECT_TRUE(host().mutex_held_by_this_thread());
    // The new data is bound, the old buffers are gone, no default was applied.
    EXPECT_EQ(v->status, SAMPLE_DONE);
    EXPECT_EQ(v->data, data.data());
    EXPECT_EQ(v->length, 4000u);
    EXPECT_EQ(v->playback_rate, 44100u);
    EXPECT_EQ(v->eos_callback, nullptr);
    EXPECT_EQ(v->buffer3d, nullptr);
    EXPECT_EQ(v->buffer != nullptr, c.keeps_buffer);
    // These two methods stand for the defaults: distances are the first to be applied and volume
    // follows.
    for (const Call& call : log_without_noise()) {
      EXPECT_NE(call.method, "SetVolume");
      EXPECT_NE(call.method, "SetMaxDistance");
    }
    ASSERT_EQ(KEV_activate(0), KEV_OK);
    EXPECT_TRUE(dev().unbalanced().empty());
  }
}

// DirectSound refuses a buffer whose rate is outside 100 to 200000 Hz, and a frequency
// outside it (but 0, the buffer's own rate); not every DirectSound does, so the provider
// holds to the range itself: a binding fails as a refused buffer does, and a playback
// rate outside it is stored but never sent.
TEST_F(BindingTest, RatesOutsideDirectSoundsRangeAreRefusedAtBindingAndNotSentAsPlaybackRates) {
  struct Case {
    uint32_t rate;
    bool in_range;
  };
  const Case cases[] = {
      {99, false}, {100, true}, {200000, true}, {200001, false}, {0xFFFFFFFFu, false}};
  activate();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz");
    Sample3D* v = bound_voice(8, 11025, 300);
    ASSERT_NE(v, nullptr);
    const int errors = host().error_count();
    clear_log();
    const SampleInfo i = info(16, c.rate);
    const SampleInfo usual = info(16, 22050);
    EXPECT_EQ(KEV_set_3D_sample_data(v, &i), c.in_range ? 1 : 0);
    EXPECT_EQ(call_log().calls_to("ds").size(), c.in_range ? 1u : 0u) << "CreateSoundBuffer";
    if (!c.in_range) {
      // As a refused CreateSoundBuffer leaves it: the new data bound, no buffer made.
      EXPECT_EQ(host().error_count(), errors + 1);
      EXPECT_EQ(host().last_error(), "Could not create secondary DS buffer");
      EXPECT_EQ(v->status, SAMPLE_DONE);
      EXPECT_EQ(v->data, data.data());
      EXPECT_EQ(v->playback_rate, c.rate);
      EXPECT_EQ(v->buffer, nullptr);
      EXPECT_EQ(v->buffer3d, nullptr);
    }

    // The same rate as a playback rate of a voice bound at 22050 Hz.
    ASSERT_EQ(KEV_set_3D_sample_data(v, &usual), 1);
    clear_log();
    KEV_set_3D_sample_playback_rate(v, c.rate);
    EXPECT_EQ(KEV_3D_sample_playback_rate(v), c.rate);
    const auto calls = log_without_noise();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const Call& call) { return call.method == "SetFrequency"; }),
              c.in_range ? 1 : 0);
    KEV_release_3D_sample_handle(v);
  }
  // 0 asks for the buffer's own rate and is sent, as before.
  Sample3D* v = bound_voice(8, 11025, 300);
  clear_log();
  KEV_set_3D_sample_playback_rate(v, 0);
  const auto calls = log_without_noise();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "SetFrequency");
  EXPECT_EQ(calls[0].args, std::vector<double>{0});
}

TEST_F(BindingTest, DataBoundAfterDeactivationGetsNoBuffer) {
  activate();
  ASSERT_EQ(KEV_activate(0), KEV_OK);
  Sample3D* v = KEV_allocate_3D_sample_handle();
  ASSERT_NE(v, nullptr);
  const SampleInfo i = info();
  clear_log();
  EXPECT_EQ(KEV_set_3D_sample_data(v, &i), 0);
  EXPECT_EQ(host().last_error(), "Could not create secondary DS buffer");
  // The entry returns 0, yet the voice has taken the new data: a failure to get a buffer comes
  // after the record is filled.
  EXPECT_EQ(v->length, i.length);
  for (const Call& c : log()) EXPECT_EQ(c.object, "host") << describe(c);
  // Activating again resets the pool, which frees the voice although nobody released its handle.
  ASSERT_EQ(KEV_activate(1), KEV_OK);
  EXPECT_EQ(v->status, SAMPLE_FREE);
}

TEST_F(BindingTest, AResetOfThePoolReleasesBuffersARecordStillHolds) {
  activate();
  Sample3D* v = bound_voice(8, 22050, 1000);
  ASSERT_NE(v, nullptr);
  // Called directly while the provider is active. The null pointers alone would also result from
  // zeroing the record; the balance after deactivation shows that the objects were really
  // released.
  reset_pool();
  EXPECT_EQ(v->buffer, nullptr);
  EXPECT_EQ(v->buffer3d, nullptr);
  EXPECT_EQ(v->status, SAMPLE_FREE);
  ASSERT_EQ(KEV_activate(0), KEV_OK);
  EXPECT_TRUE(dev().unbalanced().empty());
}

}  // namespace
}  // namespace scripted
