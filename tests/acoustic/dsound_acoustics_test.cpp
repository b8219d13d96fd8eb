// What the stand-in renders, measured on a loopback device: the pan by direction,
// the distance law and the mute beyond the maximum, cones, Doppler, volume, the
// deferred settings, a seamless loop, HRTF for headphones and sixteen voices.
#include "tests/acoustic/loopback_fixture.h"

namespace acoustic {
namespace {
struct Vec3 {
  float x, y, z;
};

constexpr uint32_t kVoiceRate = 22050;
constexpr size_t kSettle = 4410;    // frames skipped while the mixer fades parameters in
constexpr size_t kMeasure = 22050;  // half a second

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

// On stereo speakers a voice is panned as DirectSound3D's default algorithm does:
// power to the right in proportion to (1 + s) / 2, s the angle off the median plane
// over 90 degrees; no level change with the direction.
TEST_F(Acoustics, StereoPansByTheAngleOffTheMedianPlane) {
  constexpr double kOneSide = 99;  // the far channel silent
  struct Row {
    const char* name;
    float x, y, z;
    float front_x, front_z;  // the listener's facing, on the horizon
    double level_db, balance_db;
  };
  const Row rows[] = {
      {"ahead", 0, 0, 1, 0, 1, 0, 0},
      {"+30", 0.5f, 0, 0.8660254f, 0, 1, 0, 3.01},
      {"-30", -0.5f, 0, 0.8660254f, 0, 1, 0, -3.01},
      {"+60", 0.8660254f, 0, 0.5f, 0, 1, 0, 6.99},
      {"-60", -0.8660254f, 0, 0.5f, 0, 1, 0, -6.99},
      {"+90", 1, 0, 0, 0, 1, 0, kOneSide},
      {"-90", -1, 0, 0, 0, 1, 0, -kOneSide},
      {"+150, as +30", 0.5f, 0, -0.8660254f, 0, 1, 0, 3.01},
      {"-150, as -30", -0.5f, 0, -0.8660254f, 0, 1, 0, -3.01},
      {"180", 0, 0, -1, 0, 1, 0, 0},
      {"straight above", 0, 1, 0, 0, 1, 0, 0},
      {"straight below", 0, -1, 0, 0, 1, 0, 0},
      {"30 off the median plane, 45 up", 0.5f, 0.70710678f, 0.5f, 0, 1, 0, 3.01},
      {"+90 at distance 5", 5, 0, 0, 0, 1, -13.98, kOneSide},
      {"listener turned right, source ahead", 0, 0, 1, 1, 0, 0, -kOneSide},
      {"listener turned around", 0.5f, 0, 0.8660254f, 0, -1, 0, -3.01},
  };
  IDirectSound3DBuffer* b3 = nullptr;
  tone(&b3, 0, 0, 1);
  ASSERT_NE(b3, nullptr);
  const auto ahead = level();
  const double ahead_power = ahead.first * ahead.first + ahead.second * ahead.second;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    listener_->SetOrientation(row.front_x, 0, row.front_z, 0, 1, 0, DS3D_IMMEDIATE);
    b3->SetPosition(row.x, row.y, row.z, DS3D_IMMEDIATE);
    const auto [l, r] = level();
    EXPECT_NEAR(10 * std::log10((l * l + r * r) / ahead_power), row.level_db, 0.05);
    if (row.balance_db == kOneSide) {
      EXPECT_LT(l, 1e-4 * r);
    } else if (row.balance_db == -kOneSide) {
      EXPECT_LT(r, 1e-4 * l);
    } else {
      EXPECT_NEAR(20 * std::log10(r / l), row.balance_db, 0.05);
    }
  }
  // Rolled to the right, the listener's left ear points up.
  listener_->SetOrientation(0, 0, 1, 1, 0, 0, DS3D_IMMEDIATE);
  b3->SetPosition(0, 1, 0, DS3D_IMMEDIATE);
  const auto [l, r] = level();
  EXPECT_LT(r, 1e-4 * l);
}

TEST_F(Acoustics, OneSpeakerHearsEveryDirectionAlike) {
  open(kRate, 1);
  ASSERT_EQ(dsal::render_channels(ds_), 1u);
  auto heard = [&] {
    render(kSettle);
    return render(kMeasure).rms(0);
  };
  IDirectSound3DBuffer* b3 = nullptr;
  tone(&b3, 0, 0, 2);
  ASSERT_NE(b3, nullptr);
  const double ahead = heard();
  EXPECT_GT(ahead, 0.1);
  for (const Vec3 at : {Vec3{2, 0, 0}, Vec3{0, 0, -2}, Vec3{0, 2, 0}, Vec3{-1, 1, 1.4142136f}}) {
    b3->SetPosition(at.x, at.y, at.z, DS3D_IMMEDIATE);
    EXPECT_NEAR(heard() / ahead, 1.0, 0.005) << at.x << " " << at.y << " " << at.z;
  }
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
  // Between the angles the gain goes linearly from 1 to the outside gain, the whole
  // cone's angle being twice the angle off its axis.
  for (const double off : {20.0, 30.0, 40.0}) {
    SCOPED_TRACE(off);
    const double a = off * kPi / 180;
    b3->SetConeOrientation(float(std::sin(a)), 0, float(-std::cos(a)), DS3D_IMMEDIATE);
    const double t = (2 * off - 30) / (90 - 30);
    EXPECT_NEAR(level().first / on_axis, 1 + (std::pow(10.0, -1204 / 2000.0) - 1) * t, 0.005);
  }
  // Equal angles are a hard step.
  b3->SetConeAngles(60, 60, DS3D_IMMEDIATE);
  b3->SetConeOrientation(0.4848096f, 0, -0.8746197f, DS3D_IMMEDIATE);  // 29 degrees off
  EXPECT_NEAR(level().first / on_axis, 1.0, 0.005);
  b3->SetConeOrientation(0.5150381f, 0, -0.8571673f, DS3D_IMMEDIATE);  // 31 degrees off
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
    Vec3 at, source_v, listener_v;
    float front_x, front_z;
    double expected;
  };
  // Across: 45 degrees off the line to the listener, only the speed along it counts.
  const double along = 50 / std::sqrt(2.0);
  const Row rows[] = {
      {"at rest", {0, 0, 20}, {0, 0, 0}, {0, 0, 0}, 0, 1, f0},
      {"source approaching",
       {0, 0, 20},
       {0, 0, -34.33f},
       {0, 0, 0},
       0,
       1,
       f0 * kSound / (kSound - 34.33)},
      {"source receding",
       {0, 0, 20},
       {0, 0, 34.33f},
       {0, 0, 0},
       0,
       1,
       f0 * kSound / (kSound + 34.33)},
      {"listener approaching",
       {0, 0, 20},
       {0, 0, 0},
       {0, 0, 34.33f},
       0,
       1,
       f0 * (kSound + 34.33) / kSound},
      {"source passing across",
       {10, 0, 10},
       {-50, 0, 0},
       {0, 0, 0},
       0,
       1,
       f0 * kSound / (kSound - along)},
      {"the same, listener turned",
       {10, 0, 10},
       {-50, 0, 0},
       {0, 0, 0},
       1,
       0,
       f0 * kSound / (kSound - along)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    b3->SetPosition(row.at.x, row.at.y, row.at.z, DS3D_IMMEDIATE);
    b3->SetVelocity(row.source_v.x, row.source_v.y, row.source_v.z, DS3D_IMMEDIATE);
    listener_->SetVelocity(row.listener_v.x, row.listener_v.y, row.listener_v.z, DS3D_IMMEDIATE);
    listener_->SetOrientation(row.front_x, 0, row.front_z, 0, 1, 0, DS3D_IMMEDIATE);
    render(kSettle);
    const Rendered r = render(44100);
    const double f = r.frequency(r.rms(1) > r.rms(0) ? 1 : 0);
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

TEST_F(Acoustics, HeadphonesTurnHrtfOnAndBackToThePan) {
  EXPECT_FALSE(dsal::hrtf_enabled(ds_));
  IDirectSound3DBuffer* b3 = nullptr;
  tone(&b3, 5, 0, 0);
  ASSERT_NE(b3, nullptr);
  auto lr = level();
  EXPECT_LT(lr.first, 1e-4 * lr.second);  // panned: the far side silent
  ASSERT_EQ(ds_->SetSpeakerConfig(DSSPEAKER_HEADPHONE), DS_OK);
  EXPECT_TRUE(dsal::hrtf_enabled(ds_));
  lr = level();
  // With HRTF the far ear still hears the voice, unlike the pan.
  EXPECT_GT(lr.first, 0.1 * lr.second);
  EXPECT_GT(lr.second, lr.first);
  ASSERT_EQ(ds_->SetSpeakerConfig(DSSPEAKER_STEREO), DS_OK);
  EXPECT_FALSE(dsal::hrtf_enabled(ds_));
  lr = level();
  EXPECT_LT(lr.first, 1e-4 * lr.second);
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

// Quad, 5.1 and 7.1 pan between the two speakers a source lies between, power linear
// in the angle between them; the LFE stays silent. Channels: quad FL FR RL RR, 5.1 FL
// FR C LFE SL SR, 7.1 FL FR C LFE BL BR SL SR. (The side-by-side table checks every
// angle; these run everywhere.)
TEST_F(Acoustics, QuadAndSurroundPanBetweenAdjacentSpeakers) {
  struct Row {
    const char* name;
    uint32_t channels;
    float x, z;
    double shares[8];  // of the total power, per channel
  };
  const Row rows[] = {
      {"quad, on FR", 4, 0.70710678f, 0.70710678f, {0, 1, 0, 0}},
      {"quad, +90 between FR and RR", 4, 1, 0, {0, 0.5, 0, 0.5}},
      {"quad, behind", 4, 0, -1, {0, 0, 0.5, 0.5}},
      {"5.1, ahead on C", 6, 0, 1, {0, 0, 1, 0, 0, 0}},
      {"5.1, -15 between L and C", 6, -0.25881905f, 0.96592583f, {0.5, 0, 0.5, 0, 0, 0}},
      {"5.1, +70 between R and SR", 6, 0.93969262f, 0.34202014f, {0, 0.5, 0, 0, 0, 0.5}},
      {"5.1, 180 between SR and SL", 6, 0, -1, {0, 0, 0, 0, 0.5, 0.5}},
      {"7.1, ahead on C", 8, 0, 1, {0, 0, 1, 0, 0, 0, 0, 0}},
      {"7.1, +60 between R and SR", 8, 0.8660254f, 0.5f, {0, 0.5, 0, 0, 0, 0, 0, 0.5}},
      {"7.1, -120 between SL and BL", 8, -0.8660254f, -0.5f, {0, 0, 0, 0, 0.5, 0, 0.5, 0}},
      {"7.1, 180 between BR and BL", 8, 0, -1, {0, 0, 0, 0, 0.5, 0.5, 0, 0}},
  };
  IDirectSound3DBuffer* b3 = nullptr;
  tone(&b3, 0, 0, 1);
  const auto stereo = level();
  const double stereo_power = stereo.first * stereo.first + stereo.second * stereo.second;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open(kRate, row.channels);
    ASSERT_EQ(dsal::render_channels(ds_), row.channels);
    tone(&b3, row.x, 0, row.z);
    render(kSettle);
    const Rendered r = render(kMeasure);
    double total = 0;
    for (uint32_t c = 0; c < row.channels; ++c) total += r.rms(c) * r.rms(c);
    EXPECT_NEAR(10 * std::log10(total / stereo_power), 0, 0.05);  // the stereo pan's total
    for (uint32_t c = 0; c < row.channels; ++c) {
      const double share = r.rms(c) * r.rms(c) / total;
      if (row.shares[c] == 0)
        EXPECT_LT(share, 1e-6) << "channel " << c;
      else
        EXPECT_NEAR(10 * std::log10(share / row.shares[c]), 0, 0.05) << "channel " << c;
    }
  }
}

// Going round the listener a voice moves from pair to pair without a step in level,
// its mixes in step, and the LFE never hears it.
TEST_F(Acoustics, AVoiceGoingRoundKeepsItsLevelOnEveryLayout) {
  for (uint32_t channels : {4u, 6u, 8u}) {
    SCOPED_TRACE(channels);
    open(kRate, channels);
    IDirectSound3DBuffer* b3 = nullptr;
    IDirectSoundBuffer* b = tone(&b3, 0, 0, -1);
    render(kSettle);
    // Moved while playing: every mix must move with it, or the crossfades between
    // pairs would mix the tone with itself out of phase.
    ASSERT_EQ(b->SetCurrentPosition(1000), DS_OK);
    render(kSettle);
    constexpr size_t kStep = 441;  // 10 ms per 5 degrees
    double lowest = 1e9, highest = 0, lfe = 0;
    for (int deg = -180; deg <= 180; deg += 5) {
      const double a = deg * kPi / 180;
      b3->SetPosition(float(std::sin(a)), 0, float(std::cos(a)), DS3D_IMMEDIATE);
      const Rendered r = render(kStep);
      double power = 0;
      for (uint32_t c = 0; c < channels; ++c) power += r.rms(c) * r.rms(c);
      lowest = std::min(lowest, power);
      highest = std::max(highest, power);
      if (channels >= 6) lfe = std::max(lfe, r.rms(3));
    }
    EXPECT_LT(10 * std::log10(highest / lowest), 0.2);
    EXPECT_EQ(lfe, 0.0);
  }
}

// A stopped voice moved to another pair plays there when it plays again, from where it
// stopped, and no longer on the pair it left.
TEST_F(Acoustics, AStoppedVoiceMovedToAnotherPairResumesThere) {
  open(kRate, 6);
  IDirectSound3DBuffer* b3 = nullptr;
  IDirectSoundBuffer* b = tone(&b3, 0, 0, 1);  // ahead: the centre
  ASSERT_NE(b3, nullptr);
  render(kSettle);
  ASSERT_EQ(b->Stop(), DS_OK);
  DWORD stopped = 0;
  ASSERT_EQ(b->GetCurrentPosition(&stopped, nullptr), DS_OK);
  ASSERT_EQ(b3->SetPosition(0, 0, -1, DS3D_IMMEDIATE), DS_OK);  // behind: SL and SR
  EXPECT_EQ(render(kSettle).rms(2), 0.0) << "a stopped voice is heard";
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const Rendered r = render(kMeasure);
  DWORD played = 0;
  ASSERT_EQ(b->GetCurrentPosition(&played, nullptr), DS_OK);
  // 22050 Hz, 16-bit: half a second of it, from where it stopped.
  EXPECT_EQ(played, (stopped + kMeasure / 2 * 2) % kRingBytes);
  EXPECT_NEAR(r.rms(4), 0.25, 0.01);
  EXPECT_NEAR(r.rms(5), 0.25, 0.01);
  for (uint32_t c : {0u, 1u, 2u, 3u}) EXPECT_EQ(r.rms(c), 0.0) << "channel " << c;
}

// Every pair plays the same bytes: what is written into a playing voice is heard on
// whichever pair the voice is placed on.
TEST_F(Acoustics, WhatIsWrittenWhilePlayingReachesEveryPair) {
  open(kRate, 6);
  IDirectSound3DBuffer* b3 = nullptr;
  IDirectSoundBuffer* b = voice(&b3, kVoiceRate);
  ASSERT_NE(b3, nullptr);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  render(kSettle);
  fill_sine(b, kVoiceRate, ring_tone(kVoiceRate, 1000), 0.5);
  struct Place {
    const char* name;
    float x, z;
    uint32_t a, b;  // the two channels that hear it
  };
  for (const Place& at : {Place{"+70", 0.93969262f, 0.34202014f, 1, 5}, Place{"180", 0, -1, 4, 5},
                          Place{"-15", -0.25881905f, 0.96592583f, 0, 2}}) {
    SCOPED_TRACE(at.name);
    b3->SetPosition(at.x, 0, at.z, DS3D_IMMEDIATE);
    render(kSettle);
    const Rendered r = render(kMeasure);
    EXPECT_NEAR(r.rms(at.a), 0.25, 0.01);
    EXPECT_NEAR(r.rms(at.b), 0.25, 0.01);
    EXPECT_NEAR(r.frequency(at.a), 1000, 10);
  }
}

// A buffer without 3D control plays on the front left and right, as on stereo.
TEST_F(Acoustics, BuffersWithout3DPlayOnTheFrontPair) {
  for (uint32_t channels : {2u, 4u, 6u, 8u}) {
    SCOPED_TRACE(channels);
    open(kRate, channels);
    IDirectSoundBuffer* b =
        voice(nullptr, kVoiceRate, 16, DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLVOLUME);
    ASSERT_NE(b, nullptr);
    fill_sine(b, kVoiceRate, ring_tone(kVoiceRate, 1000), 0.5);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    render(kSettle);
    const Rendered r = render(kMeasure);
    EXPECT_GT(r.rms(0), 0.1);
    EXPECT_NEAR(r.rms(1) / r.rms(0), 1.0, 0.001);
    for (uint32_t c = 2; c < channels; ++c) EXPECT_EQ(r.rms(c), 0.0) << "channel " << c;
  }
}

// The primary buffer's volume scales every voice, on whichever pair it plays.
TEST_F(Acoustics, ThePrimaryVolumeReachesEveryPair) {
  for (uint32_t channels : {2u, 4u, 6u, 8u}) {
    SCOPED_TRACE(channels);
    close();
    std::string error;
    ds_ = dsal::open_direct_sound({true, kRate, channels}, &error);
    ASSERT_NE(ds_, nullptr) << error;
    DSBUFFERDESC desc{kBufferDescSize, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME,
                      0, 0, nullptr};
    ASSERT_EQ(ds_->CreateSoundBuffer(&desc, &primary_, nullptr), DS_OK);
    IDirectSound3DBuffer* b3 = nullptr;
    tone(&b3, 0, 0, -1);  // behind: on a pair other than the first of either layout
    auto power = [&] {
      render(kSettle);
      const Rendered r = render(kMeasure);
      double p = 0;
      for (uint32_t c = 0; c < channels; ++c) p += r.rms(c) * r.rms(c);
      return p;
    };
    const double full = power();
    ASSERT_EQ(primary_->SetVolume(-600), DS_OK);
    EXPECT_NEAR(10 * std::log10(power() / full), -6.0, 0.05);
  }
}

// HRTF needs one stereo device: headphones asked of a 5.1 device keep its pairs.
TEST_F(Acoustics, HeadphonesOnALayoutKeepItsPairs) {
  open(kRate, 6);
  ASSERT_EQ(ds_->SetSpeakerConfig(DSSPEAKER_HEADPHONE), DS_OK);
  EXPECT_FALSE(dsal::hrtf_enabled(ds_));
  IDirectSound3DBuffer* b3 = nullptr;
  tone(&b3, 0, 0, 3);
  render(kSettle);
  const Rendered r = render(kMeasure);
  EXPECT_GT(r.rms(2), 0.1);
  for (uint32_t c : {0u, 1u, 3u, 4u, 5u}) EXPECT_EQ(r.rms(c), 0.0) << "channel " << c;
}

}  // namespace
}  // namespace acoustic
