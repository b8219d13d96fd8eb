// The render tool run as a user runs it: bad files and options end with a clear
// message and the bad-input status, never a crash; good ones write the WAV and PNG;
// a signal ends a render with what was rendered so far.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

constexpr int kBadInput = 1;
constexpr int kRenderFailed = 2;

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
  std::string out;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// No sound-server probing (renders are offline), and fontconfig's caches are no leak.
const std::string kEnv = "ALSOFT_DRIVERS=null LSAN_OPTIONS=suppressions='" LSAN_SUPPRESSIONS "' ";

// Runs the tool in `dir` with `args` (a shell-quoted string), capturing its output;
// `env` goes before the command, `stdout_to` replaces the redirection of stdout.
Outcome run_tool(const fs::path& dir, const std::string& args, const std::string& env = kEnv,
                 const std::string& stdout_to = "") {
  const fs::path err = dir / "stderr.txt", out = dir / "stdout.txt";
  const std::string cmd = "cd '" + dir.string() + "' && " + env + "'" KEV3D_RENDER_PATH "' -q " +
                          args + " 2>'" + err.string() + "' " +
                          (stdout_to.empty() ? ">'" + out.string() + "'" : stdout_to);
  const int raw = std::system(cmd.c_str());
  Outcome r;
  if (WIFEXITED(raw))
    r.status = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw))
    r.status = 128 + WTERMSIG(raw);
  r.err = slurp(err);
  r.out = slurp(out);
  return r;
}

void write_wav(const fs::path& p, int format, int channels, int rate, double seconds,
               float amplitude = 0.4f) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> s(static_cast<size_t>(rate * seconds) * channels);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = amplitude * std::sin(2 * 3.14159265 * 440 * double(i / channels) / rate);
  sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size() / channels));
  sf_close(f);
}

struct Wav {
  SF_INFO info{};
  std::vector<float> samples;
  std::vector<int> map;
  bool ok = false;
};
Wav read_wav(const fs::path& p) {
  Wav w;
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &w.info);
  if (f == nullptr) return w;
  w.samples.resize(static_cast<size_t>(w.info.frames) * w.info.channels);
  sf_readf_float(f, w.samples.data(), w.info.frames);
  w.map.assign(w.info.channels, 0);
  if (sf_command(f, SFC_GET_CHANNEL_MAP_INFO, w.map.data(),
                 static_cast<int>(w.map.size() * sizeof(int))) != SF_TRUE)
    w.map.clear();
  sf_close(f);
  w.ok = true;
  return w;
}
float peak(const Wav& w) {
  float p = 0;
  for (float v : w.samples) p = std::max(p, std::fabs(v));
  return p;
}

bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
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
    write_wav(dir_ / "high.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 192000, 0.3);
    write_wav(dir_ / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, 0.3);
    std::ofstream(dir_ / "text.wav") << "not a sound file at all\n";
    std::ofstream(dir_ / "empty.wav");
    fs::create_directories(dir_ / "sounds");
    fs::create_hard_link(dir_ / "mono16.wav", dir_ / "linked.wav");
    std::ofstream(dir_ / "scene.toml") << "[[voice]]\nfile = \"mono16.wav\"\n";
    // A valid header cut off after a few bytes of data.
    const std::string whole = slurp(dir_ / "mono16.wav");
    std::ofstream(dir_ / "cut.wav", std::ios::binary).write(whole.data(), 200);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

struct BadCase {
  const char* name;
  const char* args;
  int status;
  const char* message;  // must appear on stderr
};

TEST_F(RenderTool, BadFilesAndOptionsGiveClearErrors) {
  const BadCase cases[] = {
      {"missing file", "nothere.wav", kBadInput, "nothere.wav: No such file or directory"},
      {"not a sound file", "text.wav", kBadInput, "text.wav: not a sound file libsndfile can read"},
      {"empty file", "empty.wav", kBadInput, "empty.wav: the file is empty"},
      {"a folder", "sounds", kBadInput, "sounds: is a directory"},
      {"stereo refused with a hint", "stereo.wav", kBadInput, "sox stereo.wav -c 1"},
      {"unknown path kind", "mono16.wav --path spiral:3", kBadInput, "unknown kind"},
      {"orbit without radius", "mono16.wav --path orbit", kBadInput, "radius"},
      {"negative radius", "mono16.wav --path orbit:-2", kBadInput, "radius"},
      {"line with one point", "mono16.wav --path line:1,2,3", kBadInput, "two points"},
      {"point with letters", "mono16.wav --path fixed:1,x,3", kBadInput, "\"x\" is not a number"},
      {"point too far", "mono16.wav -p fixed:1e7,0,0", kBadInput, "1e7 is beyond the range"},
      {"bad start", "mono16.wav --path fixed:1,0,3@-1", kBadInput, "start time"},
      {"more paths than files", "mono16.wav --path fixed:1,0,0 --path fixed:2,0,0", kBadInput,
       "2 paths"},
      {"path without files", "--path fixed:1,0,0", kBadInput, "needs voice files"},
      {"path with a scene", "scene.toml -p fixed:1,0,0", kBadInput, "a scene file gives"},
      {"unknown speakers", "mono16.wav --speakers octo", kBadInput,
       "--speakers: \"octo\" is not one of stereo, headphones, quad, surround, 5.1, 7.1\n"},
      {"7.1.4", "mono16.wav --speakers 7.1.4", kBadInput,
       "--speakers: 7.1.4 is not rendered: the renderer mixes stereo, headphones, quad, 5.1 and "
       "7.1\n"},
      {"speaker number", "mono16.wav -s 3", kBadInput, "\"3\" is not one of stereo"},
      {"zero duration", "mono16.wav -d 0", kBadInput, "--duration: 0 seconds is outside 0.01"},
      {"duration not a number", "mono16.wav -d soon", kBadInput,
       "--duration: \"soon\" is not a number of seconds"},
      {"rate out of range", "mono16.wav -r 1000", kBadInput, "--rate: 1000 Hz is outside 8000"},
      {"rate not whole", "mono16.wav -r 44100.5", kBadInput, "not a whole number"},
      {"seconds of a clock past 59", "mono16.wav -d 1:75", kBadInput, "\"1:75\" is not a number"},
      {"a duration's unit unknown", "mono16.wav -d 3y", kBadInput,
       "(90, 90s, 1.5m, 1:30 or 1:02:03)"},
      {"beyond four hours", "mono16.wav -d 5h", kBadInput, "18000 seconds is outside 0.01"},
      {"a rate's unit unknown", "mono16.wav -r 48q", kBadInput, "(48000, 48k or 44.1k)"},
      {"a rate below", "mono16.wav -r 4k", kBadInput, "--rate: 4000 Hz is outside 8000"},
      {"unknown format", "mono16.wav --format mp3", kBadInput, "not one of pcm16, pcm24, float"},
      {"unknown option", "mono16.wav --colour=red", kBadInput, "colour"},
      {"misspelt option", "mono16.wav --loudnes", kBadInput,
       "error: --loudnes: no such option; did you mean --loudness? (see --help)\n"},
      {"missing scene", "nothere.toml", kBadInput,
       "error: nothere.toml: No such file or directory\n"},
      {"missing trace", "--replay nothere.k3t", kBadInput,
       "error: nothere.k3t: No such file or directory\n"},
      {"sound file and plot named alike", "mono16.wav -o same.wav --png same.wav", kBadInput,
       "error: -o same.wav and --png same.wav name the same file: give each its own\n"},
      {"option without value", "mono16.wav -o", kBadInput, "-o"},
      {"output is the input", "mono16.wav -o mono16.wav", kBadInput, "that is an input"},
      {"output is a link to the input", "mono16.wav -o linked.wav", kBadInput, "that is an input"},
      {"output is the scene", "scene.toml -o scene.toml", kBadInput, "that is an input"},
      {"WAV and PNG the same", "mono16.wav -o render.png", kBadInput, "the same file"},
      {"PNG over an input", "mono16.wav --png mono16.wav", kBadInput, "overwrite an input"},
      {"output in real time", "--realtime mono16.wav -o x.wav", kBadInput, "-o applies to files"},
      {"rate in real time", "--realtime mono16.wav -r 48000", kBadInput, "-r applies to files"},
      {"format in real time", "--realtime --format float", kBadInput, "--format applies"},
      {"loudness in real time", "--realtime --loudness", kBadInput, "--loudness applies"},
      {"seventeen at once",
       "mono16.wav mono16.wav mono16.wav mono16.wav mono16.wav mono16.wav "
       "mono16.wav mono16.wav mono16.wav mono16.wav mono16.wav mono16.wav mono16.wav mono16.wav "
       "mono16.wav mono16.wav mono8.wav",
       kBadInput, "voice \"mono8.wav\" would be the 17th voice playing at 0.00 s"},
      {"provider missing", "mono16.wav --provider ./none.so", kRenderFailed,
       "error: cannot load the provider ./none.so: cannot open shared object file: No such file "
       "or directory\n"},
      {"not a provider", "mono16.wav --provider '" KEV3D_NOT_A_PROVIDER "'", kRenderFailed,
       "lacks entries the render tool needs: PROVIDER_query_attribute, KEV_startup, KEV_error, "
       "KEV_shutdown, KEV_set_provider_preference and 46 more\n"},
      {"output folder missing", "mono16.wav -o no/such/dir/out.wav", kRenderFailed, "cannot write"},
      {"JSON of a batch", "scene.toml scene.toml --json s.json", kBadInput,
       "--json writes the summary of one render"},
      {"JSON onto the sound file", "mono16.wav -o out.wav --json out.wav", kBadInput,
       "-o out.wav and the summary out.wav name the same file"},
      {"JSON and sound file both on standard output", "mono16.wav -o - --json -", kBadInput,
       "-o - (standard output) and --json - would both write to standard output"},
      {"JSON over an input", "mono16.wav --json mono16.wav", kBadInput,
       "the summary mono16.wav would overwrite an input"},
      {"a part that ends first", "mono16.wav --from 0.2 --to 0.1", kBadInput,
       "error: --from: 0.2 s is not before --to 0.1 s\n"},
      {"a part past the end", "mono16.wav --to 5", kBadInput,
       "error: --to: 5 s lies past the end at 1.3 s (-d lengthens it)\n"},
      {"a part from past the end", "mono16.wav --from 1.3", kBadInput,
       "error: --from: 1.3 s is not before the end at 1.3 s\n"},
      {"a part's time not a time", "mono16.wav --from soon", kBadInput,
       "error: --from: \"soon\" is not a number of seconds"},
      {"a part in real time", "--realtime mono16.wav --from 1", kBadInput,
       "error: --from renders the scene before it and leaves it out, which real time cannot do"},
      {"solo of no voice", "mono16.wav mono8.wav --solo bird", kBadInput,
       "error: --solo: no voice is named \"bird\" (the voices: mono16.wav and mono8.wav)\n"},
      {"mute of a misspelt voice", "mono16.wav mono8.wav --mute mono8.wa", kBadInput,
       "error: --mute: no voice is named \"mono8.wa\", did you mean mono8.wav? (the voices: "},
      {"every voice muted", "mono16.wav --mute mono16.wav", kBadInput,
       "error: --mute leaves no voice to hear\n"},
      {"stems to standard output", "mono16.wav --stems -o -", kBadInput,
       "error: --stems writes files named after -o's: standard output gives none\n"},
      {"stems in real time", "--realtime mono16.wav --stems", kBadInput,
       "error: --stems writes files: --realtime writes none\n"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run_tool(dir_, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(slurp(dir_ / "mono16.wav"), slurp(dir_ / "linked.wav"));
  EXPECT_GT(fs::file_size(dir_ / "mono16.wav"), 1000u) << "an input was overwritten";
  EXPECT_FALSE(fs::exists(dir_ / "render.png"));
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
      {"192 kHz resampled", "high.wav", 2, "resampled from 192000 to 96000 Hz"},
      {"two voices on surround", "mono16.wav mono8.wav -s surround --loop -d 0.5", 6, ""},
      {"5.1 by its name", "mono16.wav -s 5.1 -d 0.5", 6, ""},
      {"7.1", "mono16.wav -p orbit:3:2 -s 7.1 -d 0.5", 8, ""},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "out.wav");
    fs::remove(dir_ / "out.png");
    const Outcome r = run_tool(dir_, std::string(c.args) + " -o out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    if (*c.note != '\0') {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("the device's layout stays"), std::string::npos)
        << "the device has the layout asked for: " << r.err;
    // Headphones name the data set the renderer runs, as the render's own host tells it.
    const bool headphones = std::string(c.args).find("headphones") != std::string::npos;
    EXPECT_EQ(r.out.find("(HRTF on, data set ") != std::string::npos, headphones) << r.out;
    EXPECT_EQ(r.out.find("data set unknown"), std::string::npos) << r.out;
    const Wav w = read_wav(dir_ / "out.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.info.channels, c.channels);
    EXPECT_GT(peak(w), 0.01f) << "silent render";
    EXPECT_GT(fs::file_size(dir_ / "out.png"), 1000u);
  }
}

struct TypeCase {
  const char* file;
  int format;
};

// Input is recognised by content, not by name: every mono type libsndfile reads here.
TEST_F(RenderTool, EverySoundFileTypeLibsndfileReadsIsAVoice) {
  const TypeCase cases[] = {
      {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"a.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24},
      {"a.au", SF_FORMAT_AU | SF_FORMAT_ULAW},
      {"a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
      {"a.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
      {"flac-named.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.file);
    SF_INFO probe{};
    probe.samplerate = 48000;
    probe.channels = 1;
    probe.format = c.format;
    if (!sf_format_check(&probe)) {
      std::printf("skipped %s: this libsndfile does not write it\n", c.file);
      continue;
    }
    write_wav(dir_ / c.file, c.format, 1, 48000, 0.3);
    const Outcome r = run_tool(dir_, std::string(c.file) + " -o out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(peak(read_wav(dir_ / "out.wav")), 0.01f);
  }
  // Multichannel input of another type keeps its mix-down hint.
  write_wav(dir_ / "two.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, 0.3);
  const Outcome r = run_tool(dir_, "two.flac");
  EXPECT_EQ(r.status, kBadInput);
  EXPECT_NE(r.err.find("two.flac: has 2 channels; a voice is mono (mix it down with: sox"),
            std::string::npos)
      << r.err;
}

// sox writes 24-bit and multichannel files as WAVE_FORMAT_EXTENSIBLE.
TEST_F(RenderTool, ExtensibleInputMadeBySoxRenders) {
  if (!have("sox")) GTEST_SKIP() << "sox is not installed";
  ASSERT_EQ(std::system(("sox -n -r 48000 -b 24 -c 1 '" + (dir_ / "ext.wav").string() +
                         "' synth 0.4 sine 440 gain -6")
                            .c_str()),
            0);
  SF_INFO info{};
  SNDFILE* f = sf_open((dir_ / "ext.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  ASSERT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX) << "sox wrote a plain WAV";
  const Outcome r = run_tool(dir_, "ext.wav -o out.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(peak(read_wav(dir_ / "out.wav")), 0.05f);
}

struct LengthCase {
  const char* args;
  double seconds;  // the render's length
  int rate;
};

// Durations and rates as people write them (their mistakes are among the bad options).
TEST_F(RenderTool, DurationsAndRatesInTheirCommonForms) {
  const LengthCase cases[] = {
      {"-d 1.5", 1.5, 44100},        {"-d 0:01.5", 1.5, 44100},    {"-d 2s", 2, 44100},
      {"-d 0.05m", 3, 44100},        {"-d 500ms", 0.5, 44100},     {"-d 0:00:02", 2, 44100},
      {"-d 1 -r 8k", 1, 8000},       {"-d 1 -r 22.05k", 1, 22050}, {"-d 1 -r 48kHz", 1, 48000},
      {"-d 1 -r 32000Hz", 1, 32000},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = run_tool(dir_, "mono16.wav --no-png -o out.wav " + std::string(c.args));
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = read_wav(dir_ / "out.wav");
    EXPECT_EQ(w.info.samplerate, c.rate);
    EXPECT_NEAR(double(w.info.frames) / c.rate, c.seconds, 0.01);
  }
}

struct FormatCase {
  const char* args;
  int subtype;
  std::vector<int> map;
};

TEST_F(RenderTool, OutputFormatsAndChannelMasks) {
  const FormatCase cases[] = {
      {"--format pcm16", SF_FORMAT_PCM_16, {}},
      {"--format pcm24 -s quad",
       SF_FORMAT_PCM_24,
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
        SF_CHANNEL_MAP_REAR_RIGHT}},
      {"--format float -s surround",
       SF_FORMAT_FLOAT,
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
        SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = run_tool(dir_, "mono16.wav -o out.wav " + std::string(c.args));
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = read_wav(dir_ / "out.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.info.format & SF_FORMAT_SUBMASK, c.subtype);
    if (!c.map.empty()) {
      EXPECT_EQ(w.map, c.map);
    }
  }
}

// Standard output takes a WAV as a file or as a pipe: the length is known before the
// render, so a pipe's header is whole from the start and a reader of the stream (sox)
// sees exactly the samples a file holds.
TEST_F(RenderTool, StandardOutputTakesAWavAsAFileOrAPipe) {
  const uint64_t frames = 130 * 441;  // 0.3 s of sound and a second after it, at 44100 Hz
  Outcome r = run_tool(dir_, "mono16.wav -o file.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav file = read_wav(dir_ / "file.wav");
  ASSERT_EQ(uint64_t(file.info.frames), frames);
  r = run_tool(dir_, "mono16.wav -o -", kEnv, ">'" + (dir_ / "redirected.wav").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("wrote standard output"), std::string::npos)
      << "the summary moves to stderr";
  EXPECT_EQ(read_wav(dir_ / "redirected.wav").samples, file.samples);

  // Through a pipe: the tool's own status is kept in a file, the shell has no pipefail.
  const auto piped = [&](const std::string& args, const std::string& reader) {
    const std::string cmd = "cd '" + dir_.string() + "' && { " + kEnv +
                            "'" KEV3D_RENDER_PATH "' -q " + args +
                            " 2>stderr.txt; echo $? >status.txt; } | " + reader;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return Outcome{std::stoi(slurp(dir_ / "status.txt")), slurp(dir_ / "stderr.txt"), ""};
  };
  r = piped("mono16.wav -o -", "cat >piped.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav w = read_wav(dir_ / "piped.wav");
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.samples, file.samples);
  EXPECT_TRUE(slurp(dir_ / "piped.wav") == slurp(dir_ / "file.wav"))
      << "a plain WAV is the same bytes through a pipe as in a file";
  const std::string bytes = slurp(dir_ / "piped.wav");
  uint32_t riff = 0, data = 0;
  std::memcpy(&riff, bytes.data() + 4, 4);
  std::memcpy(&data, bytes.data() + bytes.find("data") + 4, 4);
  EXPECT_EQ(riff + 8u, bytes.size()) << "the header's length is the stream's";
  EXPECT_EQ(data, frames * 2 * 2);
  if (have("sox")) {
    r = piped("mono16.wav -o - --format pcm24 -s quad", "sox -t wav - sox.wav 2>sox.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir_ / "sox.txt"), "") << "sox reads the stream without a complaint";
    const Wav s = read_wav(dir_ / "sox.wav");
    EXPECT_EQ(uint64_t(s.info.frames), frames);
    EXPECT_EQ(s.info.channels, 4);
  }
  // A reader that stops early ends the render with a clear error, not a silent death.
  r = piped("mono16.wav --loop -d 60 -o -", "head -c 1000 >/dev/null");
  EXPECT_EQ(r.status, kRenderFailed) << r.err;
  EXPECT_NE(r.err.find("cannot write standard output: its reader closed it"), std::string::npos)
      << r.err;
  // /dev/null takes a render (and no plot is put beside it).
  r = run_tool(dir_, "mono16.wav -o /dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote /dev/null\n"), std::string::npos) << r.out;
}

// The chunks of a RIFF or RF64 file: their ids in order, and the format tag and
// channel mask of its fmt chunk (0 where it has none).
struct Chunks {
  std::vector<std::string> ids;
  uint16_t format = 0;
  uint32_t mask = 0;
};
Chunks chunks_of(const std::string& b) {
  Chunks c;
  if (b.size() < 12) return c;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t n = 0;
    std::memcpy(&n, b.data() + at + 4, 4);
    c.ids.push_back(b.substr(at, 4));
    if (c.ids.back() == "fmt " && at + 8 + 2 <= b.size()) {
      std::memcpy(&c.format, b.data() + at + 8, 2);
      if (c.format == 0xfffe && at + 8 + 24 <= b.size())
        std::memcpy(&c.mask, b.data() + at + 28, 4);
    }
    if (c.ids.back() == "data") break;
    at += 8 + n + (n & 1);
  }
  return c;
}

// The text of a FLAC file's Vorbis comments, "NAME=value" a line.
std::string flac_comments(const std::string& b) {
  std::string out;
  if (b.compare(0, 4, "fLaC") != 0) return out;
  for (size_t at = 4; at + 4 <= b.size();) {
    const auto type = static_cast<unsigned char>(b[at]);
    const size_t n = size_t(static_cast<unsigned char>(b[at + 1])) << 16 |
                     size_t(static_cast<unsigned char>(b[at + 2])) << 8 |
                     static_cast<unsigned char>(b[at + 3]);
    if ((type & 0x7f) == 4 && at + 4 + n <= b.size()) {
      size_t p = at + 4;
      uint32_t len = 0;
      std::memcpy(&len, b.data() + p, 4);
      p += 4 + len;  // the vendor string
      uint32_t count = 0;
      std::memcpy(&count, b.data() + p, 4);
      p += 4;
      for (uint32_t i = 0; i < count && p + 4 <= at + 4 + n; ++i) {
        std::memcpy(&len, b.data() + p, 4);
        out += b.substr(p + 4, len) + "\n";
        p += 4 + len;
      }
    }
    if ((type & 0x80) != 0) break;
    at += 4 + n;
  }
  return out;
}

struct ReaderCase {
  const char* args;
  bool piped;
  uint16_t format;  // the fmt chunk's tag
  uint32_t mask;
  bool python;  // Python's wave module reads integer PCM only
};

// Files as their readers expect them: plain PCM (WAVE_FORMAT_PCM, no JUNK chunk) for
// stereo 16- and 24-bit, written to a file or ahead on a pipe, which Python's wave
// module and soxi read; WAVE_FORMAT_EXTENSIBLE with the channel mask for float and for
// more channels; the mask in a FLAC file's comments and in a CAF file's layout.
TEST_F(RenderTool, SoundFilesAreWrittenAsTheirReadersExpect) {
  const ReaderCase cases[] = {
      {"--format pcm16", false, 1, 0, true},
      {"--format pcm24", false, 1, 0, true},
      {"--format pcm16", true, 1, 0, true},
      {"--format pcm24", true, 1, 0, true},
      {"--format float", false, 0xfffe, 0x3, false},
      {"--format float", true, 0xfffe, 0x3, false},
      {"-s quad", false, 0xfffe, 0x33, false},
      {"-s surround --format pcm24", true, 0xfffe, 0x60f, false},
      {"-s 7.1", false, 0xfffe, 0x63f, false},
  };
  const bool python = have("python3"), sox = have("soxi");
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(std::string(c.args) + (c.piped ? " through a pipe" : ""));
    fs::remove(dir_ / "out.wav");
    const std::string args = std::string("mono16.wav --no-png ") + c.args;
    const Outcome r = c.piped ? run_tool(dir_, args + " -o -", kEnv,
                                         "| cat >'" + (dir_ / "out.wav").string() + "'")
                              : run_tool(dir_, args + " -o out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    const Chunks k = chunks_of(slurp(dir_ / "out.wav"));
    EXPECT_EQ(k.format, c.format);
    EXPECT_EQ(k.mask, c.mask);
    if (c.format == 1) {
      EXPECT_EQ(k.ids, (std::vector<std::string>{"fmt ", "data"})) << "no JUNK, nothing else";
    }
    const std::string file = (dir_ / "out.wav").string();
    if (python && c.python) {
      const std::string cmd =
          "python3 -c \"import sys, wave; w = wave.open(sys.argv[1]); "
          "print(w.getnchannels(), w.getnframes())\" '" +
          file + "' >'" + (dir_ / "py.txt").string() + "' 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(dir_ / "py.txt");
      EXPECT_EQ(slurp(dir_ / "py.txt"), "2 57330\n");
    }
    if (sox) {
      const std::string cmd = "soxi -s '" + file + "' >'" + (dir_ / "soxi.txt").string() + "' 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(dir_ / "soxi.txt");
      // sox warns of a float WAV's format whoever wrote it, itself included.
      const std::string said = slurp(dir_ / "soxi.txt");
      const std::string warning = "soxi WARN wav: wave header missing extended part of fmt chunk\n";
      EXPECT_EQ(said, std::string(c.args).find("float") != std::string::npos &&
                              said.rfind(warning, 0) == 0
                          ? warning + "57330\n"
                          : "57330\n");
    }
  }
  // FLAC carries the mask as a comment; CAF in its channel layout.
  const struct {
    const char* args;
    const char* comment;
  } flacs[] = {{"-s quad", "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0033\n"},
               {"-s surround", "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x060F\n"}};
  for (const auto& f : flacs) {
    SCOPED_TRACE(f.args);
    const Outcome r = run_tool(dir_, std::string("mono16.wav --no-png -o out.flac ") + f.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(flac_comments(slurp(dir_ / "out.flac")), f.comment);
    EXPECT_EQ(read_wav(dir_ / "out.flac").info.frames, 57330);
  }
  const Outcome caf = run_tool(dir_, "mono16.wav --no-png -o out.caf -s surround");
  ASSERT_EQ(caf.status, 0) << caf.err;
  const std::string b = slurp(dir_ / "out.caf");
  // 'chan': kCAFChannelLayoutTag_UseChannelBitmap, the bitmap, no descriptions.
  const std::string chan("chan\0\0\0\0\0\0\0\x0c\0\x01\0\0\0\0\x06\x0f\0\0\0\0", 24);
  EXPECT_NE(b.find(chan), std::string::npos);
  EXPECT_LT(b.find(chan), b.find("data")) << "the layout comes before the audio";
  const Wav w = read_wav(dir_ / "out.caf");
  EXPECT_EQ(w.info.frames, 57330);
  EXPECT_EQ(w.info.channels, 6);
}

struct RedirectCase {
  const char* name;
  const char* args;
  const char* stdout_to;  // the shell's redirection of standard output
  const char* message;
};

// Standard output is compared with the inputs as a named output is: a redirection
// onto an input, the scene or the plot is refused, and so is appending.
TEST_F(RenderTool, StandardOutputNeverOverwritesAnInput) {
  std::ofstream(dir_ / "plot.png") << "an older plot";
  const RedirectCase cases[] = {
      {"read-write onto the input", "mono16.wav -o -", "1<>mono16.wav", "that is an input"},
      {"onto a link of the input", "mono16.wav -o -", "1<>linked.wav", "that is an input"},
      {"onto the scene", "scene.toml -o -", "1<>scene.toml", "that is an input (scene.toml)"},
      {"onto a scene's sound", "scene.toml -o -", "1<>mono16.wav", "that is an input"},
      {"onto the plot", "mono16.wav -o - --png plot.png", "1<>plot.png", "the same file"},
      {"appending to the input", "mono16.wav -o -", ">>mono16.wav", "opened for appending"},
      {"appending elsewhere", "mono16.wav -o -", ">>other.wav", "opened for appending"},
  };
  const std::string input = slurp(dir_ / "mono16.wav"), scene = slurp(dir_ / "scene.toml");
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run_tool(dir_, c.args, kEnv, c.stdout_to);
    EXPECT_EQ(r.status, kBadInput) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir_ / "mono16.wav"), input);
    EXPECT_EQ(slurp(dir_ / "scene.toml"), scene);
    EXPECT_EQ(slurp(dir_ / "plot.png"), "an older plot");
  }
  EXPECT_EQ(slurp(dir_ / "other.wav"), "") << "nothing appended";
}

struct TypeOutCase {
  const char* args;
  int status;
  int format;           // the file's type and encoding when written
  const char* message;  // on stderr when refused
};

// The type of the output follows its extension or --type; a format a type cannot hold,
// and a type a pipe cannot take, are refused before anything is written.
TEST_F(RenderTool, OutputTypesFollowTheExtensionOrType) {
  const TypeOutCase cases[] = {
      {"-o out.flac", 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ""},
      {"-o out.flac --format pcm24", 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
      {"-o out.aiff --format float", 0, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, ""},
      {"-o out.aif", 0, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ""},
      {"-o out.caf --format pcm24", 0, SF_FORMAT_CAF | SF_FORMAT_PCM_24, ""},
      {"-o out.w64", 0, SF_FORMAT_W64 | SF_FORMAT_PCM_16, ""},
      {"-o out.rf64", 0, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, ""},
      {"-o out.WAV", 0, SF_FORMAT_WAV | SF_FORMAT_PCM_16, ""},
      {"-o out.snd --type flac", 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ""},
      {"-o out", 0, SF_FORMAT_WAV | SF_FORMAT_PCM_16, ""},
      {"-o out.mp3", kBadInput, 0,
       "-o out.mp3: .mp3 is not a type the tool writes (wav, rf64, w64, flac, aiff, caf)"},
      {"-o out.wav --type ogg", kBadInput, 0,
       "--type: \"ogg\" is not one of wav, rf64, w64, flac, aiff, caf"},
      {"-o out.flac --format float", kBadInput, 0, "a FLAC file holds 16- or 24-bit samples"},
      {"-o /dev/null --type flac", kBadInput, 0, "a pipe or device takes a WAV only"},
  };
  for (const TypeOutCase& c : cases) {
    SCOPED_TRACE(c.args);
    for (const char* f : {"out.flac", "out.aiff", "out.aif", "out.caf", "out.w64", "out.rf64",
                          "out.WAV", "out.snd", "out", "out.mp3", "out.wav"})
      fs::remove(dir_ / f);
    const Outcome r = run_tool(dir_, "mono16.wav " + std::string(c.args));
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(dir_ / "out.mp3") || fs::exists(dir_ / "out.wav") ||
                   fs::exists(dir_ / "out.flac"))
          << "nothing written";
      continue;
    }
    const std::string name = std::string(c.args).substr(3, std::string(c.args).find(' ', 3) - 3);
    const Wav w = read_wav(dir_ / name);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format);
    EXPECT_EQ(w.info.frames, 130 * 441);
    EXPECT_GT(peak(w), 0.01f);
  }
}

// An output that exists is replaced and named; --no-clobber refuses before anything
// is written. --no-png writes no plot.
TEST_F(RenderTool, ReplacedOutputsAreNamedOrKept) {
  Outcome r = run_tool(dir_, "scene.toml");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("replaced"), std::string::npos) << r.out;
  r = run_tool(dir_, "scene.toml");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("replaced scene.wav\nreplaced scene.png\nwrote scene.wav and scene.png"),
            std::string::npos)
      << r.out;
  std::ofstream(dir_ / "scene.wav") << "kept";
  for (const char* args : {"scene.toml -n", "scene.toml --no-clobber --no-png"}) {
    SCOPED_TRACE(args);
    r = run_tool(dir_, args);
    EXPECT_EQ(r.status, kBadInput) << r.err;
    EXPECT_NE(r.err.find("scene.wav exists; --no-clobber keeps it"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir_ / "scene.wav"), "kept");
  }
  fs::remove(dir_ / "scene.wav");
  r = run_tool(dir_, "scene.toml -n");
  EXPECT_EQ(r.status, kBadInput) << "the plot exists: " << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "scene.wav")) << "refused before anything is written";
  fs::remove(dir_ / "scene.png");
  r = run_tool(dir_, "scene.toml -n --no-png");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "scene.wav"));
  EXPECT_FALSE(fs::exists(dir_ / "scene.png"));
  EXPECT_NE(r.out.find("wrote scene.wav\n"), std::string::npos) << r.out;
}

// "-" reads the scene from standard input; its files are found from the current folder
// and its errors name standard input.
TEST_F(RenderTool, ASceneFromStandardInput) {
  fs::create_directories(dir_ / "sub");
  std::ofstream(dir_ / "sub" / "piped.toml")
      << "duration = 0.5\n[[voice]]\nfile = \"mono16.wav\"\n";
  Outcome r = run_tool(dir_, "- -o from-stdin.wav", "cat sub/piped.toml | " + kEnv);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_wav(dir_ / "from-stdin.wav").info.frames, 50 * 441);
  EXPECT_TRUE(fs::exists(dir_ / "from-stdin.png"));
  r = run_tool(dir_, "- -o bad.wav", "printf '[[voice]]\\nfile = \"none.wav\"\\n' | " + kEnv);
  EXPECT_EQ(r.status, kBadInput);
  EXPECT_NE(r.err.find("error: standard input:2: voice[1].file: none.wav"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "bad.wav"));
}

// Several scene files: each to its own outputs, named after it (in the folder -o
// names), a line each and a table at the end; a failing scene stops none of the others
// and the status is the worst of them.
TEST_F(RenderTool, ABatchRendersEachSceneToItsOwnOutputs) {
  fs::create_directories(dir_ / "more");
  std::ofstream(dir_ / "more" / "second.toml")
      << "duration = 0.4\n[[voice]]\nfile = \"../mono8.wav\"\n";
  std::ofstream(dir_ / "broken.toml") << "[[voice]]\nfile = \"none.wav\"\n";
  const struct {
    const char* args;
    const char* folder;
  } cases[] = {{"scene.toml more/second.toml broken.toml -j 2", "."},
               {"scene.toml broken.toml more/second.toml -o out -j 1", "out"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = run_tool(dir_, c.args);
    EXPECT_EQ(r.status, kBadInput) << r.out << r.err;
    const fs::path folder = dir_ / c.folder;
    EXPECT_EQ(read_wav(folder / "scene.wav").info.frames, 1200 * 441);  // 12 s by default
    EXPECT_EQ(read_wav(folder / "second.wav").info.frames, 40 * 441);
    EXPECT_TRUE(fs::exists(folder / "second.png"));
    EXPECT_FALSE(fs::exists(folder / "broken.wav"));
    EXPECT_NE(r.out.find("broken.toml: bad input\n  error: broken.toml:2: voice[1].file: "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("more/second.toml: ok, 0.40 s of audio in"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[3/3] "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nscene "), std::string::npos) << "the table: " << r.out;
    EXPECT_NE(r.out.find("3 scenes: 2 rendered, 1 failed\n"), std::string::npos) << r.out;
  }
  // Two scenes that would write one file are refused before either renders.
  std::ofstream(dir_ / "more" / "scene.toml") << "[[voice]]\nfile = \"../mono8.wav\"\n";
  const Outcome r = run_tool(dir_, "scene.toml more/scene.toml -o twice");
  EXPECT_EQ(r.status, kBadInput);
  EXPECT_NE(r.err.find("scene.toml and more/scene.toml would both write twice/scene.wav"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "twice")) << "nothing made";
  // One scene may be written to a folder too.
  fs::create_directories(dir_ / "one");
  EXPECT_EQ(run_tool(dir_, "scene.toml -o one").status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "one" / "scene.wav"));
  EXPECT_TRUE(fs::exists(dir_ / "one" / "scene.png"));
}

// A batch checks every scene's outputs against every scene's inputs, the voice sheet
// included, before any renders; it passes on what each render replaced; the voice
// sheet is an output like the others (-n keeps it); and a sound file on standard
// output gets no plot beside it.
TEST_F(RenderTool, OutputsAreCheckedBeforeAnythingIsWritten) {
  fs::create_directories(dir_ / "s");
  fs::copy_file(dir_ / "mono16.wav", dir_ / "s" / "tone.wav");
  std::ofstream(dir_ / "tone.toml") << "duration = 0.5\n[[voice]]\nfile = \"mono16.wav\"\n";
  std::ofstream(dir_ / "a.toml") << "duration = 0.5\n[[voice]]\nfile = \"s/tone.wav\"\n";
  const std::string input = slurp(dir_ / "s" / "tone.wav");
  Outcome r = run_tool(dir_, "tone.toml a.toml -o s -j 1");
  EXPECT_EQ(r.status, kBadInput) << r.out << r.err;
  EXPECT_NE(r.err.find("tone.toml would write s/tone.wav, which a.toml reads"), std::string::npos)
      << r.err;
  EXPECT_TRUE(slurp(dir_ / "s" / "tone.wav") == input) << "an input was overwritten";
  EXPECT_FALSE(fs::exists(dir_ / "s" / "a.wav")) << "refused before any render";

  // What a render of the batch replaced is said, as a render alone says it.
  ASSERT_EQ(run_tool(dir_, "tone.toml a.toml -o out").status, 0);
  r = run_tool(dir_, "tone.toml a.toml -o out");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("tone.toml: ok, 0.50 s of audio"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  replaced out/tone.wav\n  replaced out/tone.png\n"), std::string::npos)
      << r.out;

  // The sheet of every voice beside the plot of a scene of very many.
  {
    std::ofstream many(dir_ / "many.toml");
    many << "duration = 1\n";
    for (int i = 0; i < 150; ++i)
      many << "[[voice]]\nfile = \"mono16.wav\"\nstart = " << 0.005 * i << "\nstop = 0.01\n";
  }
  r = run_tool(dir_, "many.toml -o v.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote v.wav, v.png and v-voices.png\n"), std::string::npos) << r.out;
  fs::remove(dir_ / "v.wav");
  fs::remove(dir_ / "v.png");
  std::ofstream(dir_ / "v-voices.png") << "kept";
  r = run_tool(dir_, "many.toml -o v.wav -n");
  EXPECT_EQ(r.status, kBadInput) << r.err;
  EXPECT_NE(r.err.find("v-voices.png exists; --no-clobber keeps it"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(dir_ / "v-voices.png"), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "v.wav"));
  r = run_tool(dir_, "many.toml -o v.wav");
  EXPECT_NE(r.out.find("replaced v-voices.png\n"), std::string::npos) << r.out;
  fs::copy_file(dir_ / "tone.toml", dir_ / "many-voices.toml");
  r = run_tool(dir_, "many.toml many-voices.toml -o both");
  EXPECT_EQ(r.status, kBadInput) << r.out;
  EXPECT_NE(r.err.find("many.toml and many-voices.toml would both write both/many-voices.png"),
            std::string::npos)
      << r.err;

  // Stems are outputs like the others: -n keeps one that exists, a batch checks them.
  std::ofstream(dir_ / "st-1-mono16_wav.wav") << "kept";
  r = run_tool(dir_, "mono16.wav --stems -o st.wav -n");
  EXPECT_EQ(r.status, kBadInput) << r.err;
  EXPECT_NE(r.err.find("st-1-mono16_wav.wav exists; --no-clobber keeps it"), std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(dir_ / "st-1-mono16_wav.wav"), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "st.wav"));
  std::ofstream(dir_ / "tone-1-mono16_wav.toml") << "[[voice]]\nfile = \"mono16.wav\"\n";
  r = run_tool(dir_, "tone.toml tone-1-mono16_wav.toml --stems --no-png -o stemmed");
  EXPECT_EQ(r.status, kBadInput) << r.out;
  EXPECT_NE(r.err.find("tone.toml and tone-1-mono16_wav.toml would both write "
                       "stemmed/tone-1-mono16_wav.wav"),
            std::string::npos)
      << r.err;
  r = run_tool(dir_, "tone.toml a.toml --stems --no-png -o stemmed");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "stemmed/tone-1-mono16_wav.wav"));
  EXPECT_TRUE(fs::exists(dir_ / "stemmed/a-1-tone_wav.wav"));

  // Standard output onto a file: the sound file alone.
  r = run_tool(dir_, "mono16.wav -o -", kEnv, ">'" + (dir_ / "to-a-file.wav").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "-.png"));
  EXPECT_NE(r.err.find("wrote standard output\n"), std::string::npos) << r.err;
}

// Sixteen loud voices at one spot: the file is written, the status is 0, and the
// warning gives the peak and the number of clipped samples.
TEST_F(RenderTool, AClippingRenderWarnsWithPeakAndCount) {
  write_wav(dir_ / "loud.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, 0.3, 0.99f);
  std::string args;
  for (int i = 0; i < 16; ++i) args += " loud.wav -p fixed:0,0,1";
  Outcome r = run_tool(dir_, args + " -o out.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: the mix clips: peak +"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("samples at or beyond full scale"), std::string::npos) << r.err;
  const Wav w = read_wav(dir_ / "out.wav");
  EXPECT_LE(peak(w), 1.0f);
  // Float keeps the overs the warning counted.
  r = run_tool(dir_, args + " -o out.wav --format float");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("kept as they are in the float file"), std::string::npos) << r.err;
  EXPECT_GT(peak(read_wav(dir_ / "out.wav")), 1.5f);
  // A quiet one says nothing.
  r = run_tool(dir_, "mono16.wav -o out.wav");
  EXPECT_EQ(r.err.find("clips"), std::string::npos) << r.err;
}

TEST_F(RenderTool, WarningsForAVoiceNeverHeardAndAnInputCutShort) {
  Outcome r = run_tool(dir_, "mono16.wav -p fixed:0,0,2@5 -d 1 -o out.wav");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: voice \"mono16.wav\" starts at 5.00 s, after the render ends"),
            std::string::npos)
      << r.err;
  r = run_tool(dir_, "cut.wav -o out.wav");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: cut.wav is cut short: the header promises 13230 bytes of audio, "
                       "the file holds 156"),
            std::string::npos)
      << r.err;
}

TEST_F(RenderTool, LoudnessFiguresOnRequest) {
  Outcome r = run_tool(dir_, "mono16.wav -o out.wav");
  EXPECT_EQ(r.out.find("LUFS"), std::string::npos) << "loudness costs: not a default";
  r = run_tool(dir_, "mono16.wav -o out.wav --loudness");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("integrated loudness: -"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dBTP"), std::string::npos) << r.out;
}

TEST_F(RenderTool, VersionNamesTheToolProviderAndOpenAl) {
  const Outcome r = run_tool(dir_, "--version");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kev3d-render " KEV3D_VERSION "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("provider: 1.02 (0x102)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OpenAL Soft: 1.1 ALSOFT "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OpenAL setting"), std::string::npos) << r.out;
  // A setting that changes the render is named, in --version and in each summary.
  const Outcome s = run_tool(dir_, "mono16.wav -o out.wav", kEnv + "ALSOFT_HRTF_MODE=full ");
  EXPECT_NE(s.out.find("ALSOFT_HRTF_MODE=full"), std::string::npos) << s.out;
  EXPECT_EQ(run_tool(dir_, "--help").status, 0);
}

TEST_F(RenderTool, DemoWritesDemoWavAndPngInTheCurrentFolder) {
  const Outcome r = run_tool(dir_, "");
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav w = read_wav(dir_ / "demo.wav");
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.info.channels, 2);
  EXPECT_NEAR(double(w.info.frames) / w.info.samplerate, 13.0, 0.05);
  EXPECT_TRUE(fs::exists(dir_ / "demo.png"));
  // Each chime calls back when it has played, 0.9 s after its start, also the ones
  // that come after the fly-by has stopped.
  EXPECT_NE(r.out.find("callbacks seen: 5  chime 1@2.400s  chime 2@4.900s  chime 3@7.400s  "
                       "chime 4@9.900s  chime 5@11.900s"),
            std::string::npos)
      << r.out;
  // The device is closed before the process ends, so the renderer has nothing to report.
  EXPECT_EQ(r.err.find("not closed"), std::string::npos) << r.err;
}

// The summary names the first voices and callbacks and counts the rest: a scene of
// hundreds of voices gets two readable lines, not a name for each (the PNG lists all).
TEST_F(RenderTool, TheSummaryListsAFewVoicesAndCountsTheRest) {
  {
    std::ofstream scene(dir_ / "many.toml");
    scene << "duration = 5\n";
    for (int i = 0; i < 60; ++i)
      scene << "[[voice]]\nname = \"shot " << i << "\"\nfile = \"mono16.wav\"\nstart = " << 0.05 * i
            << "\n";
  }
  const Outcome r = run_tool(dir_, "many.toml -o out.wav --no-png");
  ASSERT_EQ(r.status, 0) << r.err;
  auto line_of = [&](const std::string& head) {
    const size_t at = r.out.find(head);
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  const std::string voices = line_of("voices: 60 ");
  const std::string callbacks = line_of("callbacks seen: 60 ");
  ASSERT_FALSE(voices.empty()) << r.out;
  ASSERT_FALSE(callbacks.empty()) << r.out;
  EXPECT_NE(voices.find("[shot 0]  [shot 1]"), std::string::npos) << voices;
  EXPECT_EQ(voices.find("[shot 24]"), std::string::npos) << voices;
  EXPECT_NE(voices.find("... and 36 more"), std::string::npos) << voices;
  EXPECT_NE(callbacks.find("shot 0@"), std::string::npos) << callbacks;
  EXPECT_EQ(callbacks.find("shot 24@"), std::string::npos) << callbacks;
  EXPECT_NE(callbacks.find("... and 36 more"), std::string::npos) << callbacks;
}

// The shipped example scenes render: files resolve against the scene's folder, not
// the working one, and the forty chimes reuse the provider's sixteen voices.
TEST_F(RenderTool, ExampleScenesRender) {
  struct Example {
    const char* file;
    int channels;
    size_t callbacks;
  } examples[] = {{"street.toml", 2, 1}, {"chimes.toml", 2, 41}};
  for (const Example& e : examples) {
    SCOPED_TRACE(e.file);
    const Outcome r =
        run_tool(dir_, std::string("'" KEV3D_EXAMPLES "/") + e.file + "' -o out.wav -r 22050");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("callbacks seen: " + std::to_string(e.callbacks) + " "), std::string::npos)
        << r.out;
    const Wav w = read_wav(dir_ / "out.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.info.channels, e.channels);
    EXPECT_EQ(w.info.samplerate, 22050) << "the command line overrides the scene";
    EXPECT_GT(peak(w), 0.01f);
  }
}

// RMS of channel `c` over [from, to) seconds.
double rms(const Wav& w, int c, double from, double to) {
  const auto a = static_cast<size_t>(from * w.info.samplerate);
  const auto b = std::min(static_cast<size_t>(to * w.info.samplerate), size_t(w.info.frames));
  double sum = 0;
  for (size_t i = a; i < b; ++i)
    sum += double(w.samples[i * w.info.channels + c]) * w.samples[i * w.info.channels + c];
  return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

struct ControlCase {
  const char* name;
  const char* listener;  // the [listener] table's body
  const char* voice;     // extra lines of the voice
  // What the render must show: the balance (right over left, dB) over the whole render,
  // and the level of the last 0.3 s over the first 0.3 s (dB); NAN: not checked.
  double balance_at_least, balance_at_most, rise_at_least;
  bool silent;
};

// A scene file's controls reach the render: each row changes one thing about one
// voice playing a looped tone at the listener's right.
TEST_F(RenderTool, SceneControlsReachTheRender) {
  write_wav(dir_ / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, 0.5);
  const ControlCase cases[] = {
      {"at the right", "", "", 6, INFINITY, NAN, false},
      {"listener turned round", "front = [0, 0, -1]", "", -INFINITY, -6, NAN, false},
      {"listener moved past it", "path = \"fixed:6,0,0\"", "", -INFINITY, -6, NAN, false},
      {"volume 0", "", "volume = 0", NAN, NAN, NAN, true},
      {"fully occluded", "", "occlusion = 1", NAN, NAN, NAN, true},
      {"fully obstructed", "", "obstruction = 1", NAN, NAN, NAN, true},
      {"cone facing away", "",
       "cone = { inner = 30, outer = 60, outside_volume = 0, front = [1, 0, 0] }", NAN, NAN, NAN,
       true},
      {"cone facing the listener", "",
       "cone = { inner = 30, outer = 60, outside_volume = 0, front = [-1, 0, 0] }", 6, INFINITY,
       NAN, false},
      {"cone opening", "",
       "cone = { inner = [[0, 30], [2, 360]], outer = [[0, 60], [2, 360]], outside_volume = 0, "
       "front = [1, 0, 0] }",
       NAN, NAN, 20, false},
      {"cone's outside volume rising", "",
       "cone = { inner = 30, outer = 60, outside_volume = [[0, 0], [2, 127]], front = [1, 0, 0] }",
       NAN, NAN, 20, false},
      {"volume key frames rise", "", "volume = [[0, 10], [2, 127]]", NAN, NAN, 10, false},
      {"occlusion key frames fall", "", "occlusion = [[0, 0.9], [1.5, 0]]", NAN, NAN, 10, false},
      {"starts late", "", "start = 1.5", NAN, NAN, 40, false},
      {"key-framed path", "",
       "path = { points = [ { t = 0, at = [-3, 0, 0] }, { t = 2, at = [3, 0, 0] } ] }", NAN, NAN,
       NAN, false},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ / "controls.toml")
        << "duration = 2\n[listener]\n"
        << c.listener << "\n[[voice]]\nfile = \"tone.wav\"\n"
        << (std::string(c.voice).find("path") == 0 ? "" : "path = \"fixed:3,0,0\"\n")
        << "loops = 0\n"
        << c.voice << "\n";
    const Outcome r = run_tool(dir_, "controls.toml -o out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = read_wav(dir_ / "out.wav");
    ASSERT_TRUE(w.ok);
    const double left = rms(w, 0, 0, 2), right = rms(w, 1, 0, 2);
    if (c.silent) {
      EXPECT_LT(std::max(left, right), 1e-3);
      continue;
    }
    EXPECT_GT(std::max(left, right), 1e-3);
    const double balance = 20 * std::log10(right / left);
    if (!std::isnan(c.balance_at_least)) {
      EXPECT_GE(balance, c.balance_at_least);
    }
    if (!std::isnan(c.balance_at_most)) {
      EXPECT_LE(balance, c.balance_at_most);
    }
    if (!std::isnan(c.rise_at_least)) {
      const double first = rms(w, 0, 0, 0.3) + rms(w, 1, 0, 0.3);
      const double last = rms(w, 0, 1.7, 2) + rms(w, 1, 1.7, 2);
      EXPECT_GE(20 * std::log10(last / std::max(first, 1e-9)), c.rise_at_least);
    }
    if (std::string(c.name) == "key-framed path") {
      EXPECT_LT(rms(w, 1, 0, 0.3), rms(w, 0, 0, 0.3)) << "starts at the left";
      EXPECT_GT(rms(w, 1, 1.7, 2), rms(w, 0, 1.7, 2)) << "ends at the right";
    }
  }
}

// HRTF data sets by name: listed at the output rate (OpenAL Soft's own and one the user
// installed in ~/.local/share/openal/hrtf, in a HOME of the test's), chosen by --hrtf or
// the scene's hrtf (the render then differs, and every summary names the set), refused
// with the list when unknown, and a render on headphones that cannot run HRTF says so
// in its summary and its JSON.
TEST_F(RenderTool, HrtfDataSetsByName) {
  // A data set of the user's own: OpenAL Soft's, its delays between the ears taken out
  // (MinPHR02 of 24-bit samples and one field: 19 bytes, an azimuth count per elevation,
  // the responses, then a delay a response).
  std::string set = slurp("/usr/share/openal/hrtf/default-44100.mhr");
  if (set.size() < 19 || set.compare(0, 8, "MinPHR02") != 0 || set[12] != 1 || set[15] != 1)
    GTEST_SKIP() << "no HRTF data set of a known form to make one from";
  const auto length = static_cast<unsigned char>(set[14]);
  const auto elevations = static_cast<unsigned char>(set[18]);
  size_t responses = 0;
  for (size_t e = 0; e < elevations; ++e) responses += static_cast<unsigned char>(set[19 + e]);
  ASSERT_EQ(set.size(), 19 + elevations + responses * (length * 3 + 1));
  std::fill(set.end() - static_cast<std::ptrdiff_t>(responses), set.end(), '\0');
  fs::create_directories(dir_ / "home/.local/share/openal/hrtf");
  std::ofstream(dir_ / "home/.local/share/openal/hrtf/studio-44100.mhr", std::ios::binary) << set;
  const std::string env = "env -u XDG_DATA_HOME HOME='" + (dir_ / "home").string() + "' " + kEnv;
  Outcome r = run_tool(dir_, "--list-hrtf", env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out.rfind("HRTF data sets at 44100 Hz (the first is the default):\n  studio-44100\n", 0),
      0u)
      << r.out;
  EXPECT_NE(r.out.find("\n  Built-In 44100hz\n"), std::string::npos) << r.out;
  r = run_tool(dir_, "--list-hrtf -r 48k", env);
  EXPECT_EQ(r.out.find("studio-44100"), std::string::npos) << "made for 44100 Hz: " << r.out;
  EXPECT_NE(r.out.find("Built-In 48000hz"), std::string::npos) << r.out;
  r = run_tool(dir_, "--list-hrtf -r 22050", env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("no HRTF data set runs at 22050 Hz", 0), 0u) << r.out;

  const std::string tone = "mono16.wav -p fixed:2,0,1 --no-png -s headphones ";
  for (const char* set : {"studio-44100", "Built-In 44100hz"}) {
    SCOPED_TRACE(set);
    r = run_tool(dir_, tone + "--hrtf '" + set + "' -o '" + set + ".wav' --json out.json", env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("speakers: headphones (HRTF on, data set " + std::string(set) + ")"),
              std::string::npos)
        << r.out;
    const std::string json = slurp(dir_ / "out.json");
    EXPECT_NE(json.find("\"hrtf_data_set\": \"" + std::string(set) + "\""), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"hrtf_asked\": \"" + std::string(set) + "\""), std::string::npos);
    // In real time the device is open before the session asks for its data set.
    r = run_tool(dir_, tone + "--realtime -d 0.2 --hrtf '" + set + "'", env + "KEV3D_DEVICE=null ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("speakers: headphones (HRTF on, data set " + std::string(set) +
                         "), real time"),
              std::string::npos)
        << r.out;
  }
  EXPECT_NE(read_wav(dir_ / "studio-44100.wav").samples,
            read_wav(dir_ / "Built-In 44100hz.wav").samples)
      << "the data set chosen is the one rendered";
  std::ofstream(dir_ / "hrtf.toml")
      << "speakers = \"headphones\"\nhrtf = \"studio-44100\"\n[[voice]]\nfile = "
         "\"mono16.wav\"\npath = \"fixed:2,0,1\"\n";
  r = run_tool(dir_, "hrtf.toml --no-png -d 0.3 -o scene.wav", env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(HRTF on, data set studio-44100)"), std::string::npos) << r.out;
  r = run_tool(dir_, "hrtf.toml --no-png -d 0.3 -s stereo -o scene.wav", env);
  EXPECT_EQ(r.status, 0) << "a scene's choice waits for headphones: " << r.err;

  const BadCase refused[] = {
      {"an unknown name", "--hrtf studio-4410 -s headphones", kBadInput,
       "error: --hrtf: no HRTF data set is named \"studio-4410\" at 44100 Hz, did you mean "
       "studio-44100? (the data sets: studio-44100, "},
      {"another rate's", "--hrtf studio-44100 -s headphones -r 48000", kBadInput,
       "no HRTF data set is named \"studio-44100\" at 48000 Hz"},
      {"none at the rate", "--hrtf studio-44100 -s headphones -r 22050", kBadInput,
       "error: --hrtf: no HRTF data set runs at 22050 Hz"},
      {"not headphones", "--hrtf studio-44100", kBadInput,
       "error: --hrtf chooses the data set headphones run: the speakers are stereo (give -s "
       "headphones)"},
  };
  for (const BadCase& c : refused) {
    SCOPED_TRACE(c.name);
    r = run_tool(dir_, "mono16.wav --no-png -o refused.wav " + std::string(c.args), env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "refused.wav"));
  }
  std::ofstream(dir_ / "bad.toml")
      << "speakers = \"headphones\"\nhrtf = \"nope\"\n[[voice]]\nfile = "
         "\"mono16.wav\"\n";
  r = run_tool(dir_, "bad.toml", env);
  EXPECT_EQ(r.status, kBadInput);
  EXPECT_NE(r.err.find("error: bad.toml:2: hrtf: no HRTF data set is named \"nope\" at 44100 Hz"),
            std::string::npos)
      << r.err;

  // Headphones where HRTF cannot run: said where the render's figures are, not only in
  // the renderer's warning.
  r = run_tool(dir_, tone + "-r 22050 -o low.wav --json low.json", env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("speakers: headphones (HRTF off: no HRTF data set runs at 22050 Hz; "
                       "panned as stereo is), offline"),
            std::string::npos)
      << r.out;
  const std::string json = slurp(dir_ / "low.json");
  EXPECT_NE(json.find("\"hrtf_off\": \"no HRTF data set runs at 22050 Hz\""), std::string::npos)
      << json;
}

// Blocks until `file` holds at least `bytes`, woken by its writes: the render is then
// under way. Returns false if the process `pid` ends first.
bool wait_for_size(const fs::path& file, uintmax_t bytes, pid_t pid) {
  const int fd = inotify_init1(IN_CLOEXEC);
  // The process's end wakes the wait too: one that ends without writing is no hang.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 || ended < 0) return false;
  const int watch = inotify_add_watch(fd, file.parent_path().c_str(), IN_MODIFY | IN_CREATE);
  bool reached = false, gone = false;
  while (watch >= 0) {
    std::error_code e;
    if (fs::exists(file, e) && fs::file_size(file, e) >= bytes) {
      reached = true;
      break;
    }
    if (gone) break;  // looked once more after the end
    pollfd fds[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) break;
    gone = (fds[1].revents & POLLIN) != 0;
    char events[4096];
    if ((fds[0].revents & POLLIN) != 0 && read(fd, events, sizeof events) <= 0) break;
  }
  close(ended);
  close(fd);
  return reached;
}

// In a child process: becomes the tool in `dir` with `args`, its stdout in stdout.txt.
[[noreturn]] void exec_tool(const fs::path& dir, std::vector<const char*> args) {
  chdir(dir.c_str());
  freopen((dir / "stdout.txt").c_str(), "w", stdout);
  setenv("ALSOFT_DRIVERS", "null", 1);
  setenv("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS, 1);
  args.insert(args.begin(), KEV3D_RENDER_PATH);
  args.push_back(nullptr);
  execv(KEV3D_RENDER_PATH, const_cast<char* const*>(args.data()));
  _exit(127);
}

// Starts the tool in `dir` with `args`, its output in stdout.txt and stderr.txt.
pid_t spawn_tool(const fs::path& dir, std::vector<const char*> args) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  freopen((dir / "stderr.txt").c_str(), "w", stderr);
  exec_tool(dir, std::move(args));
}

// Ctrl-C or SIGTERM in the middle of a long render: a WAV whose header holds what was
// rendered, the PNG, a line saying so, and the status 128 + the signal.
TEST_F(RenderTool, ASignalEndsTheRenderWithWhatWasRendered) {
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "long.wav");
    const pid_t pid =
        spawn_tool(dir_, {"-q", "mono16.wav", "--loop", "-d", "3600", "-o", "long.wav"});
    ASSERT_GE(pid, 0);
    const bool started = wait_for_size(dir_ / "long.wav", 200000, pid);
    kill(pid, c.signal);
    int raw = 0;
    waitpid(pid, &raw, 0);
    ASSERT_TRUE(started) << slurp(dir_ / "stderr.txt");
    ASSERT_TRUE(WIFEXITED(raw)) << "killed by the signal instead of ending cleanly";
    EXPECT_EQ(WEXITSTATUS(raw), 128 + c.signal);
    const std::string err = slurp(dir_ / "stderr.txt");
    EXPECT_NE(err.find(std::string("interrupted by ") + c.name), std::string::npos) << err;
    const Wav w = read_wav(dir_ / "long.wav");
    ASSERT_TRUE(w.ok);
    const uintmax_t data_bytes = uintmax_t(w.info.frames) * w.info.channels * 2;
    EXPECT_GE(data_bytes, 200000u - 200);
    EXPECT_LT(w.info.frames, 3600 * 44100) << "the render was not cut short";
    EXPECT_GE(fs::file_size(dir_ / "long.wav"), data_bytes) << "the header promises more";
    EXPECT_GT(fs::file_size(dir_ / "long.png"), 1000u);
  }
}

// A signal to a batch reaches the renders under way: each ends with what it rendered,
// the rest do not start, and the batch ends with 128 + the signal after its table.
TEST_F(RenderTool, ASignalEndsABatchAndItsRenders) {
  for (const char* name : {"one", "two", "three"})
    std::ofstream(dir_ / (std::string(name) + ".toml"))
        << "duration = 3600\n[[voice]]\nfile = \"mono16.wav\"\nloops = 0\n";
  fs::create_directories(dir_ / "out");  // watched for the first render's writes
  const pid_t pid =
      spawn_tool(dir_, {"one.toml", "two.toml", "three.toml", "-j", "2", "--no-png", "-o", "out"});
  ASSERT_GE(pid, 0);
  const bool started = wait_for_size(dir_ / "out" / "one.wav", 200000, pid);
  kill(pid, SIGTERM);
  int raw = 0;
  waitpid(pid, &raw, 0);
  const std::string out = slurp(dir_ / "stdout.txt");
  ASSERT_TRUE(started) << out << slurp(dir_ / "stderr.txt");
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGTERM);
  EXPECT_NE(out.find("one.toml: stopped\n  interrupted by SIGTERM"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "three.wav")) << "started after the signal";
  EXPECT_NE(out.find("3 scenes: 0 rendered, 3 failed"), std::string::npos) << out;
  const Wav w = read_wav(dir_ / "out" / "one.wav");
  ASSERT_TRUE(w.ok);
  EXPECT_LT(w.info.frames, 3600 * 44100);
}

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream stat(slurp(e.path() / "stat"));
    std::string field;
    // pid (comm) state ppid: the name may hold spaces, so from its closing bracket.
    std::getline(stat, field, ')');
    char state = 0;
    pid_t parent = 0;
    stat >> state >> parent;
    if (parent == pid) found.push_back(std::stoi(name));
  }
  return found;
}

// A scene of a batch that crashes, or is killed by someone else, is said to have: not
// "stopped", which the batch says of what it stopped itself; and what it left behind
// is named.
TEST_F(RenderTool, ABatchSaysWhichSceneCrashedOrWasKilled) {
  for (const char* name : {"one", "two"})
    std::ofstream(dir_ / (std::string(name) + ".toml"))
        << "duration = 3600\n[[voice]]\nfile = \"mono16.wav\"\nloops = 0\n";
  fs::create_directories(dir_ / "out");
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // the crash is made here: no core file for it
    // A sanitizer would take the SIGSEGV for a fault of its own and exit with 1.
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* was = getenv(name);
      setenv(name, ((was != nullptr ? std::string(was) + ":" : "") + "handle_segv=0").c_str(), 1);
    }
    freopen((dir_ / "stderr.txt").c_str(), "w", stderr);
    exec_tool(dir_, {"one.toml", "two.toml", "-j", "2", "-o", "out"});
  }
  const bool started = wait_for_size(dir_ / "out" / "one.wav", 200000, pid) &&
                       wait_for_size(dir_ / "out" / "two.wav", 200000, pid);
  for (const pid_t child : children_of(pid)) {
    const std::string cmdline = slurp("/proc/" + std::to_string(child) + "/cmdline");
    kill(child, cmdline.find("one.toml") != std::string::npos ? SIGSEGV : SIGKILL);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  const std::string out = slurp(dir_ / "stdout.txt");
  ASSERT_TRUE(started) << out << slurp(dir_ / "stderr.txt");
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGSEGV);
  EXPECT_NE(out.find("one.toml: crashed (SIGSEGV)\n  partial: out/one.wav\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("two.toml: killed (SIGKILL)\n  partial: out/two.wav\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("2 scenes: 0 rendered, 2 failed"), std::string::npos) << out;
}

// Runs the tool in `dir` with its stderr on a terminal (a pseudo-terminal read here),
// stdout to stdout.txt; returns what the terminal showed and the wall time taken.
std::pair<std::string, double> on_a_terminal(const fs::path& dir, std::vector<const char*> args) {
  int master = -1;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) exec_tool(dir, std::move(args));
  std::string shown;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, size_t(n));
  waitpid(pid, nullptr, 0);
  close(master);
  return {shown, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

// On a terminal the progress line is redrawn at most ten times a second, with the time
// left on a render that takes more than 2 s; off a terminal a render prints none.
TEST_F(RenderTool, ProgressRedrawsAtMostTenTimesASecond) {
  const auto [shown, wall_s] =
      on_a_terminal(dir_, {"mono16.wav", "--loop", "-d", "1:00:00", "-o", "/dev/null"});
  const auto redraws = std::count(shown.begin(), shown.end(), '\r');
  EXPECT_GT(redraws, 0) << shown;
  EXPECT_LE(double(redraws), 10 * wall_s + 3) << wall_s << " s (the first and the last are extra)";
  if (wall_s > 2.5) {
    EXPECT_NE(shown.find(" s left"), std::string::npos) << shown.substr(0, 400);
  }
  EXPECT_NE(shown.find("100.0%  3600.00 / 3600.00 s"), std::string::npos) << "the end is drawn";
  const Outcome r = run_tool(dir_, "mono16.wav -o out.wav");  // no -q: run_tool adds it
  const std::string cmd = "cd '" + dir_.string() + "' && " + kEnv +
                          "'" KEV3D_RENDER_PATH "' mono16.wav -o out.wav >/dev/null 2>err.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string log = slurp(dir_ / "err.txt");
  EXPECT_EQ(log.find("rendering"), std::string::npos) << "a log gets no progress: " << log;
  EXPECT_EQ(r.status, 0);
}

// In real time Ctrl-C stops the playback the same way; its progress line shows it is
// playing.
TEST_F(RenderTool, ASignalStopsRealTimePlayback) {
  const pid_t pid = spawn_tool(dir_, {"--realtime", "mono16.wav", "--loop", "-d", "600"});
  ASSERT_GE(pid, 0);
  const bool playing = wait_for_size(dir_ / "stderr.txt", std::strlen("playing 0 / 600 s"), pid);
  kill(pid, SIGINT);
  int raw = 0;
  waitpid(pid, &raw, 0);
  const std::string err = slurp(dir_ / "stderr.txt");
  ASSERT_TRUE(playing) << err;
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGINT);
  EXPECT_NE(err.find("stopped by SIGINT after"), std::string::npos) << err;
}

// Real time, on the renderer's device without output: the host's real timer thread
// streams the voice to its end and the callback arrives, as on a sound card.
TEST_F(RenderTool, RealTimeStreamsToTheEndWithItsCallback) {
  const auto t0 = std::chrono::steady_clock::now();
  const Outcome r = run_tool(dir_, "--realtime mono16.wav -d 1");
  // What the device still holds at the end is played out before it closes.
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.25);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("real time"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("callbacks seen: 1"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "render.wav")) << "real time writes no file";
}

TEST_F(RenderTool, RealTimeShowsProgressAndExplainsAMissingDevice) {
  // Without -q, off a terminal, playback reports once a second.
  const std::string cmd = "cd '" + dir_.string() + "' && " + kEnv +
                          "'" KEV3D_RENDER_PATH "' --realtime mono16.wav -d 1.5 >/dev/null 2>'" +
                          (dir_ / "stderr.txt").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string err = slurp(dir_ / "stderr.txt");
  EXPECT_NE(err.find("playing 0 / 1.5 s"), std::string::npos) << err;
  EXPECT_NE(err.find("playing 1 / 1.5 s"), std::string::npos) << err;

  // A scene's rate is for files: said, not silently dropped.
  std::ofstream(dir_ / "rated.toml") << "rate = 48000\n[[voice]]\nfile = \"mono16.wav\"\n";
  const Outcome rated = run_tool(dir_, "--realtime rated.toml -d 0.2");
  EXPECT_EQ(rated.status, 0) << rated.err;
  EXPECT_NE(rated.err.find("note: the scene's rate is for files"), std::string::npos) << rated.err;

  // Real time renders the layout asked on the device (the server mixes it to the
  // device's own), as offline, with the device and its latency in the summary.
  const struct {
    const char* speakers;
    const char* says;
    const char* device;
  } layouts[] = {{"quad", "speakers: quad, real time", "4 channels"},
                 {"surround", "speakers: surround (5.1), real time", "6 channels"},
                 {"7.1", "speakers: 7.1, real time", "8 channels"}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.speakers);
    const Outcome more =
        run_tool(dir_, std::string("--realtime mono16.wav -d 0.2 -s ") + l.speakers);
    EXPECT_EQ(more.status, 0) << more.err;
    EXPECT_NE(more.out.find(l.says), std::string::npos) << more.out;
    EXPECT_NE(more.out.find("device: null (plays to nothing), " + std::string(l.device)),
              std::string::npos)
        << more.out;
    EXPECT_EQ(more.err.find("note:"), std::string::npos) << more.err;
  }

  // Without a sound server the tool's one message says what to try, in its own options,
  // and nothing of the audio libraries comes before it.
  const Outcome r = run_tool(dir_, "--realtime mono16.wav -d 1",
                             "PULSE_SERVER=unix:/nonexistent/socket HOME=/nonexistent "
                             "LSAN_OPTIONS=suppressions='" LSAN_SUPPRESSIONS "' ");
  EXPECT_EQ(r.status, kRenderFailed);
  EXPECT_EQ(r.err.rfind("error: no sound server to play on (", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("play to nothing with --device null"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  EXPECT_EQ(r.err.find("KEV3D_DEVICE"), std::string::npos) << "the host's setting: " << r.err;
  EXPECT_EQ(r.err.find("ALSOFT_DRIVERS"), std::string::npos) << r.err;
}

}  // namespace
