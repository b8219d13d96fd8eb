// A voice going round the listener, moved every 5 ms as the render tool moves it and
// rendered in the tool's blocks (a 10 ms grid, split at every move): on every output
// the tone stays a tone, with no click where the renderer changes its filters or the
// speakers a voice plays on, and in quad and 5.1 no step in its level.
#include "tests/acoustic/loopback_fixture.h"

namespace acoustic {
namespace {

// Resampled, so that a voice's mixes must keep its resampler's phase, and near the
// output's rate, so that the resampler's images fold back near the tone, below the band.
constexpr uint32_t kToneRate = 43000;
constexpr size_t kMoveFrames = 220;  // 5 ms, as the tool rounds it
constexpr size_t kGridFrames = 441;  // the tool's 10 ms blocks
constexpr double kBandLowHz = 2500, kBandHighHz = 15000;
constexpr double kCleanDb = -60;  // the band's peak against the tone's, at most
constexpr double kStepDb = 0.05;  // between 5 ms windows of the total level, at most

using MovingVoice = Loopback;

double db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

TEST_F(MovingVoice, GoesRoundCleanlyOnEveryOutput) {
  struct Row {
    const char* name;
    uint32_t channels;
    bool headphones;
    double period_s;  // one turn
    double from_deg;  // where the sweep starts, clockwise from ahead
    double seconds;
  };
  // A whole turn in 4 s, and a quarter of a turn in 40 s on the left, where the
  // renderer's HRTF delays change fastest, across a speaker of quad (-45) and of 5.1
  // (-110).
  const Row rows[] = {
      {"headphones, a turn in 4 s", 2, true, 4, 0, 4},
      {"headphones, a turn in 40 s", 2, true, 40, -125, 10},
      {"stereo, a turn in 4 s", 2, false, 4, 0, 4},
      {"quad, a turn in 4 s", 4, false, 4, 0, 4},
      {"quad, a turn in 40 s", 4, false, 40, -125, 10},
      {"5.1, a turn in 4 s", 6, false, 4, 0, 4},
      {"5.1, a turn in 40 s", 6, false, 40, -125, 10},
      {"7.1, a turn in 4 s", 8, false, 4, 0, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open(kRate, row.channels);
    if (row.headphones) {
      ASSERT_EQ(ds_->SetSpeakerConfig(DSSPEAKER_HEADPHONE), DS_OK);
      ASSERT_TRUE(dsal::hrtf_enabled(ds_));
    }
    IDirectSound3DBuffer* b3 = nullptr;
    IDirectSoundBuffer* b = voice(&b3, kToneRate);
    ASSERT_NE(b3, nullptr);
    fill_sine(b, kToneRate, ring_tone(kToneRate, 1000), 0.5);
    auto place = [&](double t) {
      const double a = (row.from_deg / 360 + t / row.period_s) * 2 * kPi;
      b3->SetPosition(float(std::sin(a)), 0, float(std::cos(a)), DS3D_IMMEDIATE);
    };
    place(0);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const size_t total = size_t(row.seconds * kRate);
    Rendered r;
    r.channels = row.channels;
    for (size_t at = 0, move = 0; at < total;) {
      if (at == move) {
        // The value at the middle of the step, as the tool sends it.
        place((double(move) + kMoveFrames / 2.0) / kRate);
        move += kMoveFrames;
      }
      const size_t until = std::min({move, (at / kGridFrames + 1) * kGridFrames, total});
      r.append(render(until - at));
      at = until;
    }
    const size_t settled = kRate / 10;  // past the tone's own onset and the filters'
    double tone = 0, band = 0;
    size_t band_at = 0;
    for (uint32_t c = 0; c < row.channels; ++c) {
      tone = std::max(tone, r.peak(c, settled));
      size_t at = 0;
      const double peak = r.band_peak(c, kBandLowHz, kBandHighHz, settled, &at);
      if (peak > band) {
        band = peak;
        band_at = at;
      }
    }
    ASSERT_GT(tone, 0.1);
    EXPECT_LE(db(band / tone), kCleanDb)
        << "at " << double(band_at) / kRate << " s, "
        << row.from_deg + 360 * double(band_at) / kRate / row.period_s << " degrees";
    if (row.channels <= 2) continue;
    // The law keeps the total power whatever the direction: any step in it between
    // 5 ms windows is a pair joined out of step or late.
    double previous = 0, worst = 0;
    size_t worst_at = 0;
    for (size_t from = settled; from + kMoveFrames <= r.frames(); from += kMoveFrames) {
      double power = 0;
      for (uint32_t c = 0; c < row.channels; ++c) {
        const double level = r.rms(c, from, from + kMoveFrames);
        power += level * level;
      }
      if (previous > 0 && std::fabs(10 * std::log10(power / previous)) > worst) {
        worst = std::fabs(10 * std::log10(power / previous));
        worst_at = from;
      }
      previous = power;
    }
    EXPECT_LE(worst, kStepDb) << "at " << double(worst_at) / kRate << " s";
  }
}

}  // namespace
}  // namespace acoustic
