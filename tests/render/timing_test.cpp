// The render tool's timing heard as a listener hears it: scene files rendered by the
// tool, the WAV analysed for its length, the onsets and ends of tones, the level of a
// fade, the balance of a fly-by and the pitch of a rising playback rate.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;
constexpr double kPi = 3.14159265358979323846;

// A 1 kHz mono tone whose length holds whole cycles, so that it loops without a seam.
void write_tone(const fs::path& p, int rate, double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> s(static_cast<size_t>(std::lround(rate * seconds)));
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = 0.5f * float(std::sin(2 * kPi * 1000 * double(i) / rate));
  sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
}

struct Wav {
  int rate = 0, channels = 0;
  std::vector<float> s;  // interleaved
  size_t frames() const { return channels > 0 ? s.size() / channels : 0; }
  // RMS of channel c (or of all channels when c < 0) over frames [a, b).
  double rms(int c, size_t a, size_t b) const {
    double sum = 0;
    for (size_t f = a; f < b && f < frames(); ++f)
      for (int k = 0; k < channels; ++k)
        if (c < 0 || k == c) sum += double(s[f * channels + k]) * s[f * channels + k];
    return std::sqrt(sum / double(std::max<size_t>(1, b - a)));
  }
  bool loud(size_t f) const {
    for (int k = 0; k < channels; ++k)
      if (std::fabs(s[f * channels + k]) > 1e-3f) return true;
    return false;
  }
  // The first frame at or after `from` that is heard, and the frame after the last.
  size_t onset(size_t from = 0) const {
    for (size_t f = from; f < frames(); ++f)
      if (loud(f)) return f;
    return frames();
  }
  size_t end() const {
    for (size_t f = frames(); f > 0; --f)
      if (loud(f - 1)) return f;
    return 0;
  }
  // The frequency of a tone on channel c within frames [a, b): whole cycles between
  // its first and last rising zero crossing (placed between frames by a straight
  // line), and the middle of that time, in seconds.
  std::pair<double, double> frequency(int c, size_t a, size_t b) const {
    double first = -1, last = -1;
    int cycles = -1;
    for (size_t f = a + 1; f < b && f < frames(); ++f) {
      const double x0 = s[(f - 1) * channels + c], x1 = s[f * channels + c];
      if (!(x0 < 0 && x1 >= 0)) continue;
      const double at = (double(f) - 1 + x0 / (x0 - x1)) / rate;
      if (first < 0) first = at;
      last = at;
      ++cycles;
    }
    if (cycles < 1) return {0, 0};
    return {cycles / (last - first), (first + last) / 2};
  }
};

class RenderTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kev3d-timing-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    write_tone(dir_ / "tone.wav", 48000, 0.5);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Renders `scene` (a scene file's text) at `rate`; the WAV, or empty on failure.
  Wav render(const std::string& scene, int rate) {
    std::ofstream(dir_ / "scene.toml") << scene;
    const std::string cmd = "cd '" + dir_.string() +
                            "' && ALSOFT_DRIVERS=null LSAN_OPTIONS=suppressions='" LSAN_SUPPRESSIONS
                            "' '" KEV3D_RENDER_PATH "' -q scene.toml -o out.wav -r " +
                            std::to_string(rate) + " >out.txt 2>err.txt";
    Wav w;
    if (std::system(cmd.c_str()) != 0) {
      ADD_FAILURE() << "the render failed: " << slurp("err.txt");
      return w;
    }
    summary_ = slurp("out.txt");
    SF_INFO info{};
    SNDFILE* f = sf_open((dir_ / "out.wav").c_str(), SFM_READ, &info);
    if (f == nullptr) return w;
    w.rate = info.samplerate;
    w.channels = info.channels;
    w.s.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(f, w.s.data(), info.frames);
    sf_close(f);
    return w;
  }
  std::string slurp(const char* name) const {
    std::ifstream in(dir_ / name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
  std::string summary_;
};

std::string voice(const std::string& fields) {
  return "[[voice]]\nfile = \"tone.wav\"\npath = \"fixed:0,0,2\"\n" + fields + "\n";
}

// Every rate writes round(duration x rate) frames, rates that are no multiple of 100 Hz
// included, and the summary states the length written.
TEST_F(RenderTiming, LengthIsRoundDurationTimesRate) {
  const int rates[] = {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
  const double durations[] = {0.5, 1.2345};
  for (int rate : rates)
    for (double d : durations) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(d) + " s");
      const Wav w = render("duration = " + std::to_string(d) + "\n" + voice(""), rate);
      EXPECT_EQ(w.frames(), size_t(std::llround(d * rate)));
      char said[64];
      std::snprintf(said, sizeof said, "rendered %.2f s", d);
      EXPECT_NE(summary_.find(said), std::string::npos) << summary_;
    }
}

// A voice due at t is first heard within 0.25 ms of t (one frame more at the low
// rates, whose frames are longer than 0.25 ms / 3), at odd times and after a minute.
// A stop, and the end of a stop span, end the sound likewise.
TEST_F(RenderTiming, StartsAndStopsLandOnTheirOwnFrame) {
  const struct {
    int rate;
    double start, stop;  // stop since the start
    double duration;
  } cases[] = {
      {44100, 0.123, 0.2713, 0.6},  {48000, 0.2371, 0.1111, 0.6}, {11025, 0.123, 0.2713, 0.6},
      {22050, 0.3377, 0.0501, 0.6}, {11025, 60, 0.25, 60.5},      {22050, 60, 0.25, 60.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, start " + std::to_string(c.start));
    const Wav w = render("duration = " + std::to_string(c.duration) + "\n" +
                             voice("loops = 0\nstart = " + std::to_string(c.start) +
                                   "\nstop = " + std::to_string(c.stop)),
                         c.rate);
    ASSERT_GT(w.frames(), 0u);
    const double frame_s = 1.0 / c.rate;
    const double bound = 0.25e-3 + (c.rate < 40000 ? frame_s : 0);
    const double onset = double(w.onset()) / c.rate, end = double(w.end()) / c.rate;
    std::printf("%6d Hz: onset %+.3f ms, end %+.3f ms\n", c.rate, (onset - c.start) * 1e3,
                (end - c.start - c.stop) * 1e3);
    EXPECT_NEAR(onset, c.start, bound);
    EXPECT_NEAR(end, c.start + c.stop, bound);
  }
}

// A 2 s fade in on a 1 kHz tone follows the ideal curve (the provider's volume law,
// 20 log10(v / 127), of the key-framed value at each instant) within 0.75 dB in 5 ms
// windows wherever the ideal is within 20 dB of full scale.
TEST_F(RenderTiming, AFadeFollowsTheVolumeLawWithoutStairs) {
  const int rate = 48000;
  const Wav w =
      render("duration = 3\n" + voice("loops = 0\nvolume = [[0.5, 0], [2.5, 127]]"), rate);
  ASSERT_EQ(w.frames(), size_t(3 * rate));
  const size_t window = rate / 200;                                     // 5 ms: five cycles
  const double full = w.rms(-1, size_t(2.6 * rate), size_t(3) * rate);  // after the fade
  ASSERT_GT(full, 1e-3);
  double worst = 0, worst_at = 0;
  for (size_t a = size_t(0.5 * rate); a + window <= size_t(2.5 * rate); a += window) {
    const double mid = (double(a) + double(window) / 2) / rate;
    const double ideal = 20 * std::log10(std::max(1e-9, (mid - 0.5) / 2));  // v / 127
    if (ideal < -20) continue;
    const double heard = 20 * std::log10(std::max(1e-12, w.rms(-1, a, a + window)) / full);
    if (std::fabs(heard - ideal) > std::fabs(worst)) {
      worst = heard - ideal;
      worst_at = mid;
    }
  }
  std::printf("fade: worst deviation %+.2f dB at %.3f s\n", worst, worst_at);
  EXPECT_LE(std::fabs(worst), 0.75) << "at " << worst_at << " s";
}

// A voice on a straight path past the listener: its balance (right over left, dB) in
// 5 ms windows moves smoothly, without the steps of a coarse position update. A step
// shows as a jump between adjacent windows well above the smooth slope around it.
TEST_F(RenderTiming, AFlyBysBalanceMovesWithoutSteps) {
  const int rate = 48000;
  const Wav w = render(
      "duration = 2\n[[voice]]\nfile = \"tone.wav\"\nloops = 0\n"
      "path = { from = [-8, 0, 1], to = [8, 0, 1], seconds = 2 }\n",
      rate);
  ASSERT_EQ(w.frames(), size_t(2 * rate));
  const size_t window = rate / 200;
  std::vector<double> balance;
  for (size_t a = size_t(0.2 * rate); a + window <= size_t(1.8 * rate); a += window)
    balance.push_back(20 * std::log10(w.rms(1, a, a + window) / w.rms(0, a, a + window)));
  ASSERT_GT(balance.size(), 10u);
  EXPECT_LT(balance.front(), -3);
  EXPECT_GT(balance.back(), 3);
  // Each jump against the mean of its two neighbours: a smooth curve keeps them alike.
  double worst = 0;
  size_t worst_at = 0;
  for (size_t i = 2; i + 1 < balance.size(); ++i) {
    const double here = balance[i] - balance[i - 1];
    const double around = ((balance[i - 1] - balance[i - 2]) + (balance[i + 1] - balance[i])) / 2;
    if (std::fabs(here - around) > worst) {
      worst = std::fabs(here - around);
      worst_at = i;
    }
  }
  std::printf("fly-by: worst uneven step %.3f dB at window %zu\n", worst, worst_at);
  EXPECT_LT(worst, 0.1);
}

// Key frames of a path land on their own frame: a voice held at the left jumps to the
// right at an odd time, and the balance turns within 1 ms of it.
TEST_F(RenderTiming, APathsKeyFrameLandsOnItsFrame) {
  const int rate = 48000;
  const double jump = 0.3037;
  const Wav w = render(
      "duration = 0.6\n[[voice]]\nfile = \"tone.wav\"\nloops = 0\npath = { points = [ "
      "{ t = 0, at = [-4, 0, 1] }, { t = 0.3037, at = [-4, 0, 1] }, { t = 0.30371, at = [4, 0, 1] "
      "} ] }\n",
      rate);
  ASSERT_GT(w.frames(), size_t(0.6 * rate) - 1);
  // The first frame from which the right channel holds more than the left, in 1 ms
  // (48-frame) windows slid a frame at a time.
  const size_t window = rate / 1000;
  size_t turned = w.frames();
  for (size_t a = size_t(0.1 * rate); a + window <= w.frames(); ++a)
    if (w.rms(1, a, a + window) > w.rms(0, a, a + window)) {
      turned = a + window / 2;
      break;
    }
  const double at = double(turned) / rate;
  std::printf("path key frame: balance turned %+.3f ms from it\n", (at - jump) * 1e3);
  EXPECT_NEAR(at, jump, 1e-3);
}

// A playback rate rising from 24000 to 72000 Hz over 2 s on a 1 kHz tone of 48000 Hz
// data: in 50 ms windows the pitch heard is the one the key frames give at that
// moment, 500 Hz before the ramp and 1500 Hz after it, within 0.5 %.
TEST_F(RenderTiming, ARisingPlaybackRateFollowsItsKeyFrames) {
  const int rate = 48000;
  const Wav w = render(
      "duration = 3\n" + voice("loops = 0\nplayback_rate = [[0.5, 24000], [2.5, 72000]]"), rate);
  ASSERT_EQ(w.frames(), size_t(3 * rate));
  const auto expected = [](double t) {
    const double hz = t < 0.5 ? 24000 : t > 2.5 ? 72000 : 24000 + (t - 0.5) / 2 * 48000;
    return 1000 * hz / 48000;
  };
  const size_t window = rate / 20;
  double worst = 0, worst_at = 0;
  size_t windows = 0;
  for (size_t a = window; a + window <= w.frames(); a += window) {
    const auto [heard, at] = w.frequency(0, a, a + window);
    ASSERT_GT(heard, 0) << "no tone at " << double(a) / rate << " s";
    const double off = heard / expected(at) - 1;
    ++windows;
    if (std::fabs(off) > std::fabs(worst)) {
      worst = off;
      worst_at = at;
    }
  }
  std::printf("playback rate ramp: %zu windows, worst %+.3f %% at %.3f s\n", windows, worst * 100,
              worst_at);
  EXPECT_LT(std::fabs(worst), 0.005) << "at " << worst_at << " s";
}

struct FacingCase {
  const char* name;
  std::string scene;  // the listener and a voice "car", looped, 3 s
  // The listener's turn away from facing +z with +y up at t, in degrees, for a voice
  // standing at +x; or (below 0) a voice straight ahead of the listener at every moment.
  double (*turned)(double t);
};

// A listener who turns, heard in stereo: the share of the power on each channel in 50 ms
// windows is the stereo law's for the angle the listener has turned to at that moment
// (right (1 + s) / 2, left (1 - s) / 2, s the voice's angle off straight ahead over 90
// degrees), within 0.5 dB wherever the law puts the channel within 20 dB of the whole.
// A voice the listener looks at stays in the middle, the voice or the listener moving.
TEST_F(RenderTiming, AListenerWhoTurnsHearsAsTheStereoLawSays) {
  const std::string car = "\n[[voice]]\nname = \"car\"\nfile = \"tone.wav\"\nloops = 0\n";
  const auto ramp = [](double t) { return std::clamp((t - 0.5) / 2, 0.0, 1.0) * 90; };
  const FacingCase cases[] = {
      {"a quarter turn to the right in key frames",
       "[listener]\nfront = [[0.5, [0, 0, 1]], [2.5, [1, 0, 0]]]" + car + "path = \"fixed:4,0,0\"",
       ramp},
      {"the head tilted onto its right shoulder",
       "[listener]\nup = [[0.5, [0, 1, 0]], [2.5, [1, 0, 0]]]" + car + "path = \"fixed:4,0,0\"",
       ramp},
      {"turning on its own, once in 8 s",
       "[listener]\nturn = { period = 8 }" + car + "path = \"fixed:4,0,0\"",
       [](double t) { return 45 * t; }},
      {"looking at a voice going past",
       "[listener]\nlook_at = \"car\"" + car + "path = \"line:-6,0,4:6,0,4:3\"",
       [](double) { return -1.0; }},
      {"looking at a point while walking past it",
       "[listener]\nlook_at = [0, 0, 4]\npath = \"line:-6,0,0:6,0,0:3\"" + car +
           "path = \"fixed:0,0,4\"",
       [](double) { return -1.0; }},
  };
  const int rate = 48000;
  const size_t window = rate / 20;
  for (const FacingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Wav w = render("duration = 3\n" + c.scene + "\n", rate);
    ASSERT_EQ(w.frames(), size_t(3 * rate));
    double worst = 0, worst_at = 0;
    size_t checked = 0;
    for (size_t a = 0; a + window <= w.frames(); a += window) {
      const double mid = (double(a) + double(window) / 2) / rate;
      const double turned = c.turned(mid);
      const double s = turned < 0 ? 0 : std::asin(std::cos(turned * kPi / 180)) * 2 / kPi;
      const double left = std::pow(w.rms(0, a, a + window), 2),
                   right = std::pow(w.rms(1, a, a + window), 2);
      ASSERT_GT(left + right, 1e-8) << "silent at " << mid << " s";
      const double expected[2] = {(1 - s) / 2, (1 + s) / 2}, heard[2] = {left, right};
      for (int ch = 0; ch < 2; ++ch) {
        if (expected[ch] < 0.01) continue;
        const double off = 10 * std::log10(heard[ch] / (left + right) / expected[ch]);
        ++checked;
        if (std::fabs(off) > std::fabs(worst)) {
          worst = off;
          worst_at = mid;
        }
      }
    }
    std::printf("%s: %zu channel windows, worst %+.3f dB at %.3f s\n", c.name, checked, worst,
                worst_at);
    EXPECT_GT(checked, 60u);
    EXPECT_LE(std::fabs(worst), 0.5) << "at " << worst_at << " s";
  }
}

}  // namespace
