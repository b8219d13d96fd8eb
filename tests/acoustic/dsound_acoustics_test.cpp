// What the stand-in renders, measured on a loopback device: balance by position,
// the distance law and the mute beyond the maximum, cones, Doppler, volume, the
// deferred settings, a seamless loop, HRTF for headphones and sixteen voices.
#include "tests/acoustic/loopback_fixture.h"

namespace acoustic {
namespace {

constexpr uint32_t kVoiceRate = 22050;
constexpr size_t kSettle = 4410;   // frames skipped while the mixer fades parameters in
constexpr size_t kMeasure = 22050; // half a second

class Acoustics : public Loopback {
 protected:
  // A playing looping tone voice at `x, y, z`; its 3D interface in *b3.
  IDirectSoundBuffer* tone(IDirectSound3DBuffer** b3, float x, float y, float z,
                           double hz = 1000.0) {
    IDirectSoundBuffer* b = voice(b3, kVoiceRate);
    if (b == nullptr || *b3 == nullptr) return b;
    fill_sine(b, kVoiceRate, ring_tone(kVoiceRate, hz), 0.5);
    EXPECT_EQ((*b3)->SetPosition(x, y, z, DS3D_IMMEDIATE), DS_OK);
    EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    return b;
  }
  // RMS of left and right after the parameters settle.
  std::pair<double, double> level() {
    render(kSettle);
    const Rendered r = render(kMeasure);
    return {r.rms(0), r.rms(1)};
  }
};

TEST_F(Acoustics, BalanceFollowsPosition) {
  IDirectSound3DBuffer* b3 = nullptr;
  tone(&b3, 5, 0, 0);
  ASSERT_NE(b3, nullptr);
  const auto right = level();
  EXPECT_GT(right.second, 4 * right.first + 1e-4) << right.first << " " << right.second;
  b3->SetPosition(-5, 0, 0, DS3D_IMMEDIATE);
  const auto left = level();
  EXPECT_GT(left.first, 4 * left.second + 1e-4);
  // DirectSound's +z is in front of a listener facing +z; behind sounds quieter.
  b3->SetPosition(0, 0, 5, DS3D_IMMEDIATE);
  const auto front = level();
  EXPECT_NEAR(front.first, front.second, 1e-3);
  b3->SetPosition(0, 0, -5, DS3D_IMMEDIATE);
  const auto behind = level();
  EXPECT_NEAR(behind.first, behind.second, 1e-3);
  EXPECT_GT(front.first, behind.first * 1.2);
  // Turning the listener to face -z swaps front and back.
  listener_->SetOrientation(0, 0, -1, 0, 1, 0, DS3D_IMMEDIATE);
  const auto turned = level();
  EXPECT_NEAR(turned.first, front.first, 2e-3);
}

TEST_F(Acoustics, DistanceLawIsMinOverDistanceAndMutesBeyondMax) {
  IDirectSound3DBuffer* b3 = nullptr;
  tone(&b3, 0, 0, 1);
  ASSERT_NE(b3, nullptr);
  b3->SetMinDistance(1, DS3D_IMMEDIATE);
  b3->SetMaxDistance(50, DS3D_IMMEDIATE);
  const double at1 = level().first;
  struct Row {
    float d;
    double ratio;
  };
  for (const Row row : {Row{2, 0.5}, Row{4, 0.25}, Row{8, 0.125}, Row{0.5f, 1.0}}) {
    SCOPED_TRACE(row.d);
    b3->SetPosition(0, 0, row.d, DS3D_IMMEDIATE);
    EXPECT_NEAR(level().first / at1, row.ratio, 0.01 * row.ratio);
  }
  // Twice the minimum distance doubles every distance the law reaches.
  b3->SetMinDistance(2, DS3D_IMMEDIATE);
  b3->SetPosition(0, 0, 8, DS3D_IMMEDIATE);
  EXPECT_NEAR(level().first / at1, 0.25, 0.0025);
  b3->SetPosition(0, 0, 50.5f, DS3D_IMMEDIATE);
  EXPECT_LT(level().first, 1e-6);
  // The listener moving closer brings it back.
  listener_->SetPosition(0, 0, 10, DS3D_IMMEDIATE);
  EXPECT_GT(level().first, 1e-3);
}

TEST_F(Acoustics, WithoutTheMuteFlagTheLevelClampsAtMax) {
  IDirectSound3DBuffer* b3 = nullptr;
  IDirectSoundBuffer* b = voice(&b3, kVoiceRate, 16, kVoiceFlags & ~DSBCAPS_MUTE3DATMAXDISTANCE);
  ASSERT_NE(b3, nullptr);
  fill_sine(b, kVoiceRate, ring_tone(kVoiceRate, 1000), 0.5);
  b->Play(0, 0, DSBPLAY_LOOPING);
  b3->SetMaxDistance(10, DS3D_IMMEDIATE);
  b3->SetPosition(0, 0, 10, DS3D_IMMEDIATE);
  const double at_max = level().first;
  b3->SetPosition(0, 0, 40, DS3D_IMMEDIATE);
  EXPECT_NEAR(level().first, at_max, 0.01 * at_max);
}

TEST_F(Acoustics, ConeAttenuatesOutsideItsAngles) {
  IDirectSound3DBuffer* b3 = nullptr;
  tone(&b3, 0, 0, 4);  // in front of the listener, facing it (cone along -z)
  ASSERT_NE(b3, nullptr);
  b3->SetConeOrientation(0, 0, -1, DS3D_IMMEDIATE);
  b3->SetConeAngles(30, 90, DS3D_IMMEDIATE);
  b3->SetConeOutsideVolume(-1204, DS3D_IMMEDIATE);  // a quarter
  const double on_axis = level().first;
  b3->SetConeOrientation(0, 0, 1, DS3D_IMMEDIATE);  // facing away
  EXPECT_NEAR(level().first / on_axis, std::pow(10.0, -1204 / 2000.0), 0.005);
  b3->SetConeOrientation(1, 0, 0, DS3D_IMMEDIATE);  // 90 degrees off: outside the cone
  EXPECT_NEAR(level().first / on_axis, std::pow(10.0, -1204 / 2000.0), 0.005);
}

TEST_F(Acoustics, DopplerShiftWithinOnePercentOfTheory) {
  constexpr double kSound = 343.3;
  const double f0 = ring_tone(kVoiceRate, 1000);
  IDirectSound3DBuffer* b3 = nullptr;
  tone(&b3, 0, 0, 20);
  ASSERT_NE(b3, nullptr);
  struct Row {
    const char* name;
    float source_vz, listener_vz;
    double expected;
  };
  const Row rows[] = {
      {"at rest", 0, 0, f0},
      {"source approaching", -34.33f, 0, f0 * kSound / (kSound - 34.33)},
      {"source receding", 34.33f, 0, f0 * kSound / (kSound + 34.33)},
      {"listener approaching", 0, 34.33f, f0 * (kSound + 34.33) / kSound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    b3->SetVelocity(0, 0, row.source_vz, DS3D_IMMEDIATE);
    listener_->SetVelocity(0, 0, row.listener_vz, DS3D_IMMEDIATE);
    render(kSettle);
    const double f = render(44100).frequency(0);
    EXPECT_NEAR(f / row.expected, 1.0, 0.01) << f;
  }
}

TEST_F(Acoustics, VolumeInHundredthsOfADecibel) {
  IDirectSound3DBuffer* b3 = nullptr;
  IDirectSoundBuffer* b = tone(&b3, 0, 0, 1);
  ASSERT_NE(b, nullptr);
  const double full = level().first;
  for (LONG mb : {-7L, -595L, -600L, -1204L, -3000L}) {
    SCOPED_TRACE(mb);
    b->SetVolume(mb);
    EXPECT_NEAR(20 * std::log10(level().first / full), mb / 100.0, 0.05);
  }
  b->SetVolume(-10000);
  EXPECT_LT(level().first, 1e-6);
}

TEST_F(Acoustics, DeferredSettingsWaitForTheCommitAndApplyOnlyWhatIsDirty) {
  IDirectSound3DBuffer* b3 = nullptr;
  tone(&b3, 5, 0, 0);
  ASSERT_NE(b3, nullptr);
  b3->SetPosition(-5, 0, 0, DS3D_DEFERRED);
  auto lr = level();
  EXPECT_GT(lr.second, lr.first) << "deferred position applied before the commit";
  listener_->CommitDeferredSettings();
  lr = level();
  EXPECT_GT(lr.first, lr.second);
  // A deferred change overtaken by an immediate one is no longer pending.
  b3->SetPosition(5, 0, 0, DS3D_DEFERRED);
  b3->SetPosition(-5, 0, 0, DS3D_IMMEDIATE);
  b3->SetMaxDistance(2, DS3D_DEFERRED);  // still pending: beyond it the voice is muted
  listener_->CommitDeferredSettings();
  lr = level();
  EXPECT_LT(lr.first + lr.second, 1e-6);
  b3->SetMaxDistance(100, DS3D_IMMEDIATE);
  lr = level();
  EXPECT_GT(lr.first, lr.second) << "the overtaken deferred position came back";
  // The listener's own deferred position waits too.
  listener_->SetPosition(-10, 0, 0, DS3D_DEFERRED);
  EXPECT_GT(level().first, level().second);
  listener_->CommitDeferredSettings();
  lr = level();
  EXPECT_GT(lr.second, lr.first);
}

TEST_F(Acoustics, LoopIsSeamlessAcrossTheHalves) {
  // Centred and near, so the output is the tone itself; any step at the ring's
  // seams would exceed the tone's own largest sample-to-sample change.
  IDirectSound3DBuffer* b3 = nullptr;
  IDirectSoundBuffer* b = voice(&b3, kRate);
  ASSERT_NE(b3, nullptr);
  const double hz = ring_tone(kRate, 440);
  fill_sine(b, kRate, hz, 0.5);
  b3->SetPosition(0, 0, 0.5f, DS3D_IMMEDIATE);
  b->Play(0, 0, DSBPLAY_LOOPING);
  render(kSettle);
  const Rendered r = render(16384 * 6);
  double peak = 0, worst = 0;
  for (size_t i = 1; i < r.frames(); ++i) {
    peak = std::max(peak, double(std::fabs(r.samples[i * 2])));
    worst = std::max(worst, double(std::fabs(r.samples[i * 2] - r.samples[(i - 1) * 2])));
  }
  const double slope = peak * 2 * kPi * hz / kRate;
  EXPECT_GT(peak, 0.1);
  EXPECT_LE(worst, slope * 1.05) << "peak " << peak;
}

TEST_F(Acoustics, HeadphonesTurnHrtfOn) {
  EXPECT_FALSE(dsal::hrtf_enabled(ds_));
  ASSERT_EQ(ds_->SetSpeakerConfig(DSSPEAKER_HEADPHONE), DS_OK);
  EXPECT_TRUE(dsal::hrtf_enabled(ds_));
  IDirectSound3DBuffer* b3 = nullptr;
  tone(&b3, 5, 0, 0);
  const auto lr = level();
  // With HRTF the far ear still hears the voice, unlike plain panning.
  EXPECT_GT(lr.first, 0.1 * lr.second);
  EXPECT_GT(lr.second, lr.first);
  ASSERT_EQ(ds_->SetSpeakerConfig(DSSPEAKER_STEREO), DS_OK);
  EXPECT_FALSE(dsal::hrtf_enabled(ds_));
}

TEST_F(Acoustics, HeadphonesFallBackToStereoWhereHrtfCannotRun) {
  open(22050, 2);  // HRTF data exists for 44100 and 48000 Hz only
  ASSERT_EQ(ds_->SetSpeakerConfig(DSSPEAKER_HEADPHONE), DS_OK);
  EXPECT_FALSE(dsal::hrtf_enabled(ds_));
  IDirectSound3DBuffer* b3 = nullptr;
  tone(&b3, 5, 0, 0);
  const auto lr = level();
  EXPECT_LT(lr.first, 1e-4);  // plain stereo panning, not a half-applied HRTF
}

TEST_F(Acoustics, SixteenVoicesAtOnce) {
  std::vector<IDirectSound3DBuffer*> voices(16, nullptr);
  for (int i = 0; i < 16; ++i) {
    const double a = 2 * kPi * i / 16;
    tone(&voices[i], float(3 * std::sin(a)), 0, float(3 * std::cos(a)), 300 + 50 * i);
    ASSERT_NE(voices[i], nullptr);
  }
  const auto all = level();
  EXPECT_GT(all.first, 0.02);
  EXPECT_GT(all.second, 0.02);
  for (IDirectSoundBuffer* b : buffers_) {
    DWORD status = 0;
    b->GetStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  }
}

TEST_F(Acoustics, MoreChannelsForQuadAndSurround) {
  for (uint32_t channels : {4u, 6u}) {
    SCOPED_TRACE(channels);
    open(kRate, channels);
    EXPECT_EQ(dsal::render_channels(ds_), channels);
    IDirectSound3DBuffer* b3 = nullptr;
    tone(&b3, 0, 0, -3);  // behind: the rear pair carries it
    render(kSettle);
    const Rendered r = render(kMeasure);
    const uint32_t rear_left = channels == 4 ? 2 : 4;
    EXPECT_GT(r.rms(rear_left), 2 * r.rms(0) + 1e-4);
  }
}

}  // namespace
}  // namespace acoustic
