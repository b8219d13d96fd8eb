// The render tool run as a user runs it: bad files and options end with a clear
// message and a non-zero status, never a crash; good ones write the WAV and PNG.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
  std::string out;
};

// Runs the tool in `dir` with `args` (a shell-quoted string), capturing stderr.
Outcome run_tool(const fs::path& dir, const std::string& args) {
  const fs::path err = dir / "stderr.txt";
  // No sound-server probing (the render is offline), and fontconfig's caches are no leak.
  const std::string cmd = "cd '" + dir.string() +
                          "' && ALSOFT_DRIVERS=null LSAN_OPTIONS=suppressions='" LSAN_SUPPRESSIONS
                          "' '" KEV3D_RENDER_PATH "' -q " +
                          args + " >'" + (dir / "stdout.txt").string() + "' 2>'" + err.string() +
                          "'";
  const int raw = std::system(cmd.c_str());
  Outcome r;
  if (WIFEXITED(raw))
    r.status = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw))
    r.status = 128 + WTERMSIG(raw);
  std::ifstream in(err);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::ifstream out(dir / "stdout.txt");
  r.out.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
  return r;
}

void write_wav(const fs::path& p, int format, int channels, int rate, double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> s(static_cast<size_t>(rate * seconds) * channels);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = 0.4f * std::sin(2 * 3.14159265 * 440 * double(i / channels) / rate);
  sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size() / channels));
  sf_close(f);
}

class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kev3d-render-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    write_wav(dir_ / "mono16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, 0.3);
    write_wav(dir_ / "mono8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 11025, 0.3);
    write_wav(dir_ / "mono24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 44100, 0.3);
    write_wav(dir_ / "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, 0.3);
    write_wav(dir_ / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, 0.3);
    write_wav(dir_ / "mono.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 22050, 0.3);
    std::ofstream(dir_ / "text.wav") << "not a sound file at all\n";
    std::ofstream(dir_ / "empty.wav");
    // A valid header cut off after a few bytes of data.
    const fs::path whole = dir_ / "mono16.wav";
    std::ifstream in(whole, std::ios::binary);
    std::vector<char> bytes(60);
    in.read(bytes.data(), 60);
    std::ofstream(dir_ / "cut.wav", std::ios::binary).write(bytes.data(), 60);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

struct BadCase {
  const char* name;
  const char* args;
  const char* message;  // must appear on stderr
};

TEST_F(RenderTool, BadFilesAndOptionsGiveClearErrors) {
  const BadCase cases[] = {
      {"missing file", "nothere.wav", "nothere.wav"},
      {"not a sound file", "text.wav", "text.wav"},
      {"empty file", "empty.wav", "empty.wav"},
      {"not a WAV", "mono.aiff", "not a WAV file"},
      {"stereo refused with a hint", "stereo.wav", "sox stereo.wav -c 1"},
      {"unknown path kind", "mono16.wav --path spiral:3", "unknown kind"},
      {"orbit without radius", "mono16.wav --path orbit", "radius"},
      {"negative radius", "mono16.wav --path orbit:-2", "radius"},
      {"line with one point", "mono16.wav --path line:1,2,3", "two points"},
      {"point with letters", "mono16.wav --path fixed:1,x,3", "\"x\" is not a number"},
      {"bad start", "mono16.wav --path fixed:1,0,3@-1", "start time"},
      {"more paths than files", "mono16.wav --path fixed:1,0,0 --path fixed:2,0,0", "2 paths"},
      {"path without files", "--path fixed:1,0,0", "needs voice files"},
      {"unknown speakers", "mono16.wav --speakers 7.1", "speakers"},
      {"zero duration", "mono16.wav -d 0", "duration"},
      {"duration not a number", "mono16.wav -d soon", "duration"},
      {"rate out of range", "mono16.wav -r 1000", "rate"},
      {"unknown option", "mono16.wav --colour=red", "colour"},
      {"provider missing", "mono16.wav --provider ./none.so", "cannot load the provider"},
      {"output folder missing", "mono16.wav -o no/such/dir/out.wav", "cannot write"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run_tool(dir_, c.args);
    EXPECT_GT(r.status, 0);
    EXPECT_LT(r.status, 128) << "the tool crashed: " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(RenderTool, CutOffFileIsRenderedOrRefusedButNeverCrashes) {
  const Outcome r = run_tool(dir_, "cut.wav -d 0.2");
  EXPECT_LT(r.status, 128) << r.err;
  if (r.status != 0) EXPECT_NE(r.err.find("cut.wav"), std::string::npos) << r.err;
}

struct GoodCase {
  const char* name;
  const char* args;
  int channels;
  const char* note;  // expected on stderr, or empty
};

TEST_F(RenderTool, GoodFilesRenderToWavAndPng) {
  const GoodCase cases[] = {
      {"16-bit as is", "mono16.wav -p orbit:3:2 -d 0.5", 2, ""},
      {"8-bit as is", "mono8.wav -p line:-10,0,2:10,0,2:0.4@0.1", 2, ""},
      {"24-bit converted", "mono24.wav -s headphones", 2, "converted to 16-bit"},
      {"float converted", "float.wav -s quad", 4, "converted to 16-bit"},
      {"two voices on surround", "mono16.wav mono8.wav -s surround --loop -d 0.5", 6, ""},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "out.wav");
    fs::remove(dir_ / "out.png");
    const Outcome r = run_tool(dir_, std::string(c.args) + " -o out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    if (*c.note != '\0') EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    SF_INFO info{};
    SNDFILE* f = sf_open((dir_ / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_GT(info.frames, 0);
    std::vector<float> s(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(f, s.data(), info.frames);
    sf_close(f);
    float peak = 0;
    for (float v : s) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f) << "silent render";
    EXPECT_GT(fs::file_size(dir_ / "out.png"), 1000u);
  }
}

TEST_F(RenderTool, DemoWritesDemoWavAndPngInTheCurrentFolder) {
  const Outcome r = run_tool(dir_, "");
  ASSERT_EQ(r.status, 0) << r.err;
  SF_INFO info{};
  SNDFILE* f = sf_open((dir_ / "demo.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(info.channels, 2);
  EXPECT_NEAR(double(info.frames) / info.samplerate, 13.0, 0.05);
  EXPECT_TRUE(fs::exists(dir_ / "demo.png"));
  // The device is closed before the process ends, so the renderer has nothing to report.
  EXPECT_EQ(r.err.find("not closed"), std::string::npos) << r.err;
}

// Real time, on the renderer's device without output: the host's real timer thread
// streams the voice to its end and the callback arrives, as on a sound card.
TEST_F(RenderTool, RealTimeStreamsToTheEndWithItsCallback) {
  const Outcome r = run_tool(dir_, "--realtime mono16.wav -d 1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("real time"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("callbacks seen: 1"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "render.wav")) << "real time writes no file";
}

}  // namespace
