// Activation and deactivation in their order, with the host calls; their failures
// and texts; the voice count; the speaker map; every interface released once.
#include "tests/support/fixture.h"

namespace scripted {
namespace {

using ActivationTest = ProviderTest;

// The log without the host lock and mutex traffic and without the bracket's
// preference-18 queries; the preferences activation asks for itself stay.
std::vector<Call> order_of(const std::vector<Call>& log) {
  // Entries are dropped by method name and the rest keep their relative order, so a test can
  // compare the result row by row. Tests that care about the lock itself read log() directly.
  std::vector<Call> out;
  for (const Call& c : log) {
    if (c.method == "NUV_lock" || c.method == "NUV_unlock" || c.method == "NUV_lock_mutex" ||
        c.method == "NUV_unlock_mutex")
      continue;
    // The emptiness check has to come before args[0] is read. Queries of 37 and 38 have another
    // first argument and stay in the result.
    if (c.method == "NUV_get_preference" && !c.args.empty() && c.args[0] == kPrefUseHostLock)
      continue;
    out.push_back(c);
  }
  return out;
}

// False for an empty timer list too, so it does not tell a stopped timer from one that was never
// registered.
bool any_timer_running() {
  for (const Timer& t : Host::get().timers())
    if (t.running()) return true;
  return false;
}

TEST_F(ActivationTest, ActivationInOrder) {
  // Stored before activation so that there is a type other than 0 to replace; clearing the log
  // then leaves only the calls activation makes.
  KEV_set_3D_speaker_type(2);
  clear_log();
  ASSERT_EQ(KEV_activate(1), KEV_OK);
  // The listener has its position, orientation and velocity before the first timer is registered,
  // and each timer gets its rate before it starts. The speaker setup comes last and is stereo,
  // which agrees with the type 0 read back below.
  EXPECT_TRUE(matches(order_of(log()),
                      {
                          {"host", "NUV_get_preference", {38}},
                          {"host", "NUV_get_preference", {37}},
                          {"host", "NUV_get_DirectSound_info", {0, 1, 1}},
                          {"primary", "QueryInterface", {1}},
                          {"listener1", "SetPosition", {0, 0, 0, DS3D_IMMEDIATE}},
                          {"listener1", "SetOrientation", {0, 0, 1, 0, 1, 0, DS3D_IMMEDIATE}},
                          {"listener1", "SetVelocity", {0, 0, 0, DS3D_IMMEDIATE}},
                          {"host", "NUV_register_timer", {1}},
                          {"host", "NUV_set_timer_period", {1, 100000}},
                          {"host", "NUV_start_timer", {1}},
                          {"host", "NUV_register_timer", {2}},
                          {"host", "NUV_set_timer_frequency", {2, 20}},
                          {"host", "NUV_start_timer", {2}},
                          {"ds", "SetSpeakerConfig", {DSSPEAKER_STEREO}},
                      }));
  // This walks the unfiltered log: each call on a DirectSound object must fall within the host
  // lock, while the host's own calls are exempt, the locking calls being among them.
  for (const Call& c : log())
    if (c.object != "host") {
      EXPECT_TRUE(c.host_lock_held) << describe(c);
    }
  EXPECT_FALSE(host().lock_ever_nested());
  EXPECT_TRUE(host().mutex_held_by_this_thread());
  EXPECT_EQ(KEV_3D_speaker_type(), 0);  // the type set before is replaced
  EXPECT_EQ(PROVIDER_query_attribute(0), 16u);
  EXPECT_NE(host().timer_with_period(100000), 0u);
  EXPECT_NE(host().timer_with_frequency(20), 0u);
  for (int i = 0; i < kMaxVoices; ++i) {
    EXPECT_EQ(g_pool[i].status, SAMPLE_FREE);
    EXPECT_EQ(g_pool[i].index, i);
  }
}

TEST_F(ActivationTest, OutputIsSwitchedToDirectSoundOnlyWhenNeeded) {
  struct Case {
    int32_t wave_out, direct_sound;
    bool asks_37, switches;
  };
  // A 38 that is already on settles the matter without a look at 37. For {1, 1}, 38 reads 1, 37 is
  // not asked for, and the output is still switched, because 38 has to be cleared.
  const Case cases[] = {
      {0, 1, true, false},
      {0, 0, true, true},
      {1, 1, false, true},
      {1, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "38=" << c.wave_out << " 37=" << c.direct_sound);
    // Run by hand so that each case starts from a new fixture. gtest has already called SetUp for
    // the first case and will call TearDown after the last, so the pairs stay balanced.
    TearDown();
    SetUp();
    host().set_preference(kPrefUseWaveOut, c.wave_out);
    host().set_preference(kPrefUseDirectSound, c.direct_sound);
    ASSERT_EQ(KEV_activate(1), KEV_OK);
    std::vector<Expect> rows{{"host", "NUV_get_preference", {38}}};
    if (c.asks_37) rows.push_back({"host", "NUV_get_preference", {37}});
    if (c.switches) {
      // Both preferences change while the digital handle is released, 38 off before 37 on, and the
      // handle is taken back before DirectSound is asked for.
      rows.push_back({"host", "NUV_digital_handle_release", {0}});
      rows.push_back({"host", "NUV_set_preference", {38, 0}});
      rows.push_back({"host", "NUV_set_preference", {37, 1}});
      rows.push_back({"host", "NUV_digital_handle_reacquire", {0}});
    }
    rows.push_back({"host", "NUV_get_DirectSound_info"});
    auto calls = order_of(log());
    // Only the start of the activation is compared. Taking the smaller size keeps a log that is
    // too short from being padded with empty calls.
    calls.resize(std::min(calls.size(), rows.size()));
    EXPECT_TRUE(matches(calls, rows));
    EXPECT_EQ(host().preference(kPrefUseWaveOut), 0);
    EXPECT_EQ(host().preference(kPrefUseDirectSound), c.switches ? 1 : c.direct_sound);
  }
}

TEST_F(ActivationTest, FailuresReportTheirTextAndStartNoTimer) {
  enum class Fail { kNoDirectSound, kListenerRefused, kNoPrimary };
  struct Case {
    Fail fail;
    const char* text;
    int32_t voice_count;
    bool inside_bracket;
  };
  const Case cases[] = {
      {Fail::kNoDirectSound, "KEV provider requires NUV_USE_WAVEOUT==NO", 0, false},
      {Fail::kListenerRefused, "Failed to create DS3D listener object", 16, true},
      {Fail::kNoPrimary, "Failed to create DS3D listener object", 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TearDown();
    SetUp();
    if (c.fail == Fail::kNoDirectSound) host().set_direct_sound(nullptr, nullptr);
    if (c.fail == Fail::kNoPrimary) host().set_direct_sound(dev().direct_sound(), nullptr);
    // One scripted refusal serves one query, so the second activation below gets its listener
    // without the script being reset.
    if (c.fail == Fail::kListenerRefused)
      dev().script().push("Primary.QueryInterface", {E_NOINTERFACE});

    EXPECT_EQ(KEV_activate(1), KEV_FAILED);
    EXPECT_EQ(host().last_error(), c.text);
    EXPECT_EQ(host().error_count(), 1);
    for (const Call& call : log()) {
      if (call.method == "NUV_set_error") {
        EXPECT_EQ(call.host_lock_held, c.inside_bracket);
      }
    }
    EXPECT_EQ(host().lock_depth(), 0);
    EXPECT_TRUE(host().timers().empty());
    EXPECT_EQ(PROVIDER_query_attribute(0), uint32_t(c.voice_count));
    EXPECT_EQ(g_provider.active, 0);
    // No handle is given out even where the voice count already reads 16; the count alone does not
    // make the pool usable.
    EXPECT_EQ(KEV_allocate_3D_sample_handle(), nullptr);

    // Nothing was rolled back and nothing is half made: a later activation runs every step.
    host().set_direct_sound(dev().direct_sound(), dev().primary());
    clear_log();
    EXPECT_EQ(KEV_activate(1), KEV_OK);
    // The first call is the query of 38 again, so the retry begins at the beginning and not at the
    // step that failed.
    const auto calls = order_of(log());
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(matches({calls[0]}, {{"host", "NUV_get_preference", {38}}}));
    // Deactivating here lets the balance check below cover the interfaces taken by both the failed
    // and the successful activation.
    EXPECT_EQ(KEV_activate(0), KEV_OK);
    EXPECT_TRUE(dev().unbalanced().empty());
  }
}

TEST_F(ActivationTest, SecondActivationAndSecondDeactivationAreRefused) {
  activate();
  EXPECT_EQ(KEV_activate(1), KEV_ALREADY);
  EXPECT_EQ(host().last_error(), "KEV provider already activated");
  EXPECT_TRUE(matches(order_of(log()), {{"host", "NUV_set_error"}}));
  EXPECT_EQ(KEV_activate(0), KEV_OK);
  clear_log();
  EXPECT_EQ(KEV_activate(0), KEV_NOT_READY);
  EXPECT_EQ(host().last_error(), "KEV provider not activated");
  EXPECT_TRUE(matches(order_of(log()), {{"host", "NUV_set_error"}}));
  // One error for each refusal; the successful deactivation between them adds none.
  EXPECT_EQ(host().error_count(), 2);
}

TEST_F(ActivationTest, DeactivationStopsTimersFirstThenEveryVoiceThenTheListener) {
  activate();
  Sample3D* a = bound_voice(16, 22050, 100);
  Sample3D* b = bound_voice(8, 11025, 100);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The buffer is started and the status set directly, so that deactivation meets one voice that
  // is playing and one that is already free.
  dev().buffers()[0]->Play(0, 0, DSBPLAY_LOOPING);
  a->status = SAMPLE_PLAYING;
  KEV_release_3D_sample_handle(b);  // free, but still holding its buffers
  ObjectKind* l = KEV_3D_open_listener();
  KEV_set_3D_position(l, 3, 2, 1);
  KEV_set_3D_speaker_type(7);
  // The handles are looked up now because deactivation releases both timers, and the expected rows
  // need their numbers.
  const uint32_t updater = host().timer_with_period(100000);
  const uint32_t service = host().timer_with_frequency(20);
  clear_log();

  ASSERT_EQ(KEV_activate(0), KEV_OK);
  std::vector<Expect> rows{
      {"host", "NUV_stop_timer", {double(updater)}},
      {"host", "NUV_release_timer_handle", {double(updater)}},
      {"host", "NUV_stop_timer", {double(service)}},
      {"host", "NUV_release_timer_handle", {double(service)}},
  };
  // The playing voice and the freed one go through the same steps: stop, a lock over all 32768
  // bytes, rewind, then the 3D interface released before its buffer. Voices without buffers add no
  // rows.
  for (const char* buf : {"buffer1", "buffer2"}) {
    rows.push_back({buf, "Stop"});
    rows.push_back({buf, "Lock", {0, 32768, 0}});
    rows.push_back({buf, "Unlock"});
    rows.push_back({buf, "SetCurrentPosition", {0}});
    rows.push_back({buf == std::string("buffer1") ? "3d1" : "3d2", "Release"});
    rows.push_back({buf, "Release"});
  }
  rows.push_back({"listener1", "Release"});
  EXPECT_TRUE(matches(order_of(log()), rows));
  EXPECT_FALSE(host().lock_ever_nested());
  EXPECT_TRUE(host().mutex_held_by_this_thread());

  EXPECT_TRUE(dev().unbalanced().empty());
  EXPECT_FALSE(any_timer_running());
  EXPECT_FALSE(dev().buffers()[0]->playing());
  for (const Sample3D& v : g_pool) {
    EXPECT_EQ(v.status, SAMPLE_FREE);
    EXPECT_EQ(v.buffer, nullptr);
    EXPECT_EQ(v.buffer3d, nullptr);
    EXPECT_EQ(v.gate.load(), 0);
  }
  EXPECT_EQ(g_listener.object, nullptr);
  // Kept across deactivation.
  EXPECT_EQ(PROVIDER_query_attribute(0), 16u);
  EXPECT_EQ(KEV_3D_speaker_type(), 7);
  float x = 0;
  // The listener interface is already released, so the 3 must come from the provider's own record.
  // Null is passed for the coordinates not wanted.
  KEV_3D_position(l, &x, nullptr, nullptr);
  EXPECT_EQ(x, 3.0f);
  EXPECT_EQ(g_device.direct_sound, dev().direct_sound());
}

TEST_F(ActivationTest, ActivationAgainGivesAFreshPool) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  v->place.x = 5;
  ASSERT_EQ(KEV_activate(0), KEV_OK);
  activate();
  // The old pointer is read on purpose: it still refers to a pool record, which the second
  // activation has reset, so the 5 written above is back to 0.
  EXPECT_EQ(v->status, SAMPLE_FREE);
  EXPECT_EQ(v->place.x, 0.0f);
  EXPECT_EQ(dev().listener()->name(), "listener2");
  ASSERT_EQ(KEV_activate(0), KEV_OK);
  EXPECT_TRUE(dev().unbalanced().empty());
}

TEST_F(ActivationTest, SpeakerTypeMapAndGetter) {
  // Types 0 to 3 each have their own configuration and the other values tried fall back to stereo.
  // The getter still returns the number as given: 7 configures stereo but reads back as 7.
  const std::pair<int32_t, DWORD> cases[] = {
      {0, DSSPEAKER_STEREO}, {1, DSSPEAKER_HEADPHONE}, {2, DSSPEAKER_SURROUND}, {3, DSSPEAKER_QUAD},
      {7, DSSPEAKER_STEREO}, {-1, DSSPEAKER_STEREO},   {4, DSSPEAKER_STEREO},
  };
  activate();
  for (auto [type, config] : cases) {
    SCOPED_TRACE(type);
    clear_log();
    KEV_set_3D_speaker_type(type);
    EXPECT_TRUE(matches(log_without_noise(), {{"ds", "SetSpeakerConfig", {double(config)}}}));
    EXPECT_TRUE(log_without_noise()[0].host_lock_held);
    EXPECT_EQ(KEV_3D_speaker_type(), type);
    EXPECT_EQ(dev().direct_sound()->speaker_config(), config);
  }
  // A refusal by DirectSound changes nothing of what is reported.
  dev().direct_sound()->script().push("SetSpeakerConfig", {DSERR_INVALIDPARAM});
  // The loop ended with type 4, so reading 3 shows that the new type is stored although
  // DirectSound refused it, and no error is set.
  KEV_set_3D_speaker_type(3);
  EXPECT_EQ(KEV_3D_speaker_type(), 3);
  EXPECT_EQ(host().error_count(), 0);
}

TEST_F(ActivationTest, SpeakerTypeBeforeActivationIsOnlyStored) {
  KEV_set_3D_speaker_type(1);
  EXPECT_EQ(KEV_3D_speaker_type(), 1);
  // The log is checked unfiltered, so not even the host lock may be taken here.
  EXPECT_TRUE(log().empty());
}

// While the provider is not active the host may close its output and free its
// DirectSound objects: a speaker type is then only stored, and a binding makes no
// buffer; nothing calls an object the host has let go of.
TEST_F(ActivationTest, WhileInactiveTheHostsDirectSoundIsNeverCalled) {
  struct Case {
    const char* name;
    bool listener_fails;  // the activation failed for want of a listener
  };
  const Case cases[] = {{"after deactivation", false}, {"after a failed activation", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.listener_fails) {
      dev().script().push("Primary.QueryInterface", {E_NOINTERFACE});
      ASSERT_EQ(KEV_activate(1), KEV_FAILED);
    } else {
      activate();
      ASSERT_EQ(KEV_activate(0), KEV_OK);
    }
    // From here on the provider may still hold pointers to the host's objects, as after a
    // deactivation, but must not call through them.
    dev().host_lets_go();
    clear_log();

    // A failed activation reset no pool: its records are not free, nor handed out.
    Sample3D* v = c.listener_fails ? &g_pool[0] : KEV_allocate_3D_sample_handle();
    ASSERT_NE(v, nullptr);
    std::vector<uint8_t> data(1000, 0x80);
    SampleInfo info{kFormatLinearPcm, data.data(), 1000, 22050, 8, 1};
    // The return of 0 is the failure. With no buffer made, the call must still leave the length
    // recorded and the buffer pointer null.
    EXPECT_EQ(KEV_set_3D_sample_data(v, &info), 0);
    EXPECT_EQ(host().last_error(), "Could not create secondary DS buffer");
    EXPECT_EQ(v->length, 1000u);  // the data is recorded, as after any failed creation
    EXPECT_EQ(v->buffer, nullptr);
    KEV_set_3D_speaker_type(2);
    EXPECT_EQ(KEV_3D_speaker_type(), 2);

    EXPECT_EQ(dev().faults(), std::vector<std::string>{});
    // Host calls such as setting the error text are allowed; an entry from any other object means
    // that a DirectSound interface was called.
    for (const Call& call : log()) EXPECT_EQ(call.object, "host") << describe(call);
  }
}

}  // namespace
}  // namespace scripted
