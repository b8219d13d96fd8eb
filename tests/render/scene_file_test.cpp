// Scene files read back as the records they describe, and every mistake in one is
// reported with the file, the line and the field.
#include "tools/render/scene/scene_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "tools/render/engine/schedule.h"
#include "tools/render/outputs/levels.h"

namespace {
namespace fs = std::filesystem;

// Writes a steady 0.25 on every channel. The frame count is cut to a whole number before it is
// multiplied by the channels, so the last frame is never partial. A failed open ends only this
// helper, not the test that called it, though the test is still marked failed.
void write_wav(const fs::path& p, int format, int channels, int rate, double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> s(static_cast<size_t>(rate * seconds) * channels, 0.25f);
  sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size() / channels));
  sf_close(f);
}

// Each test gets a folder named after the process and the test, holding sounds/one.wav, and feeds
// scene text through load(). The limits and end times expected below follow from that file being
// one second long.
class SceneFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kev3d-scene-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "sounds");
    // One second of 16-bit audio at 10000 Hz: 20000 bytes, easy to count in.
    write_wav(dir_ / "sounds" / "one.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 10000, 1.0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Overwrites the same scene.toml on each call, so one test can try many scenes in turn. The
  // stream is a temporary and closes before load_scene opens the file. Notes are dropped; only the
  // scene and the error reach the test.
  std::optional<render::Scene> load(const std::string& toml, std::string* error) {
    std::ofstream(dir_ / "scene.toml") << toml;
    std::vector<std::string> notes;
    return render::load_scene((dir_ / "scene.toml").string(), error, &notes);
  }
  fs::path dir_;
};

TEST_F(SceneFile, EveryFieldReadsBackAsWritten) {
  const char* toml = R"(duration = 9.5
rate = 48000
speakers = "quad"

[listener]
front = [1, 0, 0]
up = [0, 1, 0]
path = { orbit = 2, centre = [1, 0, 1], period = 4 }

[[voice]]
file = "sounds/one.wav"
name = "first"
start = 1.5
stop = 3
path = { from = [-5, 0, 2], to = [5, 0, 2], seconds = 2 }
volume = [[0, 0], [1, 127]]
obstruction = 0.25
occlusion = [[0, 0], [2, 0.5]]
min_distance = 2
max_distance = 50
cone = { inner = 30, outer = 90, outside_volume = 40, front = [0, 0, -1], spin = 5 }
loops = 3
loop_start = 0.25
loop_end = 0.75
offset = 0.1
playback_rate = 8000
end_callback = false

[[voice]]
file = "sounds/one.wav"
path = { points = [ { t = 0, at = [0, 0, 1] }, { t = 2, at = [4, 0, 1] } ] }
)";
  std::string error;
  const std::optional<render::Scene> s = load(toml, &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->duration_s, 9.5);
  EXPECT_EQ(s->rate, 48000u);
  EXPECT_EQ(s->speakers, render::Speakers::quad);
  EXPECT_EQ(s->listener.path.kind, render::Path::orbit);
  EXPECT_EQ(s->listener.path.radius, 2);
  EXPECT_EQ(s->listener.path.at.x, 1);
  EXPECT_EQ(s->listener.front.x, 1);
  ASSERT_EQ(s->voices.size(), 2u);
  const render::Voice& v = s->voices[0];
  EXPECT_EQ(v.name, "first");
  EXPECT_EQ(v.line, 10);
  EXPECT_EQ(v.rate, 10000u);
  EXPECT_EQ(v.bytes(), 20000u);
  EXPECT_EQ(v.path.kind, render::Path::line);
  EXPECT_EQ(v.path.start_s, 1.5);
  EXPECT_EQ(v.path.to.x, 5);
  EXPECT_EQ(v.path.period_s, 2);
  EXPECT_EQ(v.stop_s, 3);
  EXPECT_DOUBLE_EQ(render::track_at(v.volume, 0.5), 63.5);
  EXPECT_EQ(render::track_at(v.obstruction, 7), 0.25);
  EXPECT_DOUBLE_EQ(render::track_at(v.occlusion, 1), 0.25);
  EXPECT_EQ(v.min_distance, 2);
  EXPECT_EQ(v.max_distance, 50);
  EXPECT_TRUE(v.cone);
  EXPECT_EQ(v.cone_inner.value, 30);
  EXPECT_EQ(v.cone_outer.value, 90);
  EXPECT_EQ(v.cone_outside_volume.value, 40);
  EXPECT_EQ(v.cone_dir.z, -1);
  EXPECT_EQ(v.cone_spin_s, 5);
  EXPECT_EQ(v.loops, 3);
  EXPECT_EQ(v.loop_start_s, 0.25);
  EXPECT_EQ(v.loop_end_s, 0.75);
  EXPECT_EQ(v.offset_s, 0.1);
  EXPECT_EQ(v.playback_rate.value, 8000);
  EXPECT_FALSE(v.end_callback);
  const render::Voice& w = s->voices[1];
  EXPECT_EQ(w.name, "one.wav");
  EXPECT_TRUE(w.end_callback) << "a voice that ends calls back unless told not to";
  EXPECT_EQ(w.path.kind, render::Path::points);
  const render::Vec mid = render::position_at(w.path, 1.0);
  EXPECT_DOUBLE_EQ(mid.x, 2);
  EXPECT_DOUBLE_EQ(render::velocity_at(w.path, 1.0).x, 2);
  EXPECT_DOUBLE_EQ(render::position_at(w.path, 9.0).x, 4) << "held after the last key";
}

struct BadScene {
  const char* name;
  const char* toml;
  const char* message;  // the whole "file:line: field: ..." prefix after the folder
};

TEST_F(SceneFile, MistakesNameTheFileLineAndField) {
  const BadScene cases[] = {
      {"not TOML", "duration = = 3\n", "scene.toml:1: "},
      {"no voices", "duration = 3\n", "scene.toml:1: voice: the scene has no [[voice]]"},
      {"unknown top field", "durration = 3\n", "scene.toml:1: durration: unknown field"},
      {"duration not a number", "duration = \"long\"\n",
       "scene.toml:1: duration: must be a number"},
      {"duration out of range", "duration = 0\n", "scene.toml:1: duration: must be 0.01 to"},
      {"rate out of range", "rate = 1000\n", "scene.toml:1: rate: must be 8000 to 192000 Hz"},
      {"speaker number", "speakers = \"3\"\n",
       "scene.toml:1: speakers: must be stereo, headphones"},
      {"voice without file", "[[voice]]\nname = \"x\"\n",
       "scene.toml:1: voice[1].file: a voice needs"},
      {"missing file", "[[voice]]\nfile = \"none.wav\"\n", "scene.toml:2: voice[1].file: "},
      {"unknown voice field", "[[voice]]\nfile = \"sounds/one.wav\"\nvolumme = 3\n",
       "scene.toml:3: voice[1].volumme: unknown field"},
      {"volume too high", "[[voice]]\nfile = \"sounds/one.wav\"\nvolume = 128\n",
       "scene.toml:3: voice[1].volume: must be 0 to 127"},
      {"key frames not rising",
       "[[voice]]\nfile = \"sounds/one.wav\"\nocclusion = [[1, 0], [1, 1]]\n",
       "scene.toml:3: voice[1].occlusion: key frame times must rise"},
      {"key frame not a pair", "[[voice]]\nfile = \"sounds/one.wav\"\nvolume = [[1, 2, 3]]\n",
       "scene.toml:3: voice[1].volume: key frames are [time, value] pairs"},
      {"bad path text", "[[voice]]\nfile = \"sounds/one.wav\"\npath = \"orbit:-1\"\n",
       "scene.toml:3: voice[1].path: bad path \"orbit:-1\""},
      {"path with two kinds",
       "[[voice]]\nfile = \"sounds/one.wav\"\npath = { fixed = [0,0,1], orbit = 3 }\n",
       "scene.toml:3: voice[1].path: give exactly one of"},
      {"point of two numbers", "[[voice]]\nfile = \"sounds/one.wav\"\npath = { fixed = [0, 1] }\n",
       "scene.toml:3: voice[1].path.fixed: must be a point [x, y, z]"},
      {"distances crossed",
       "[[voice]]\nfile = \"sounds/one.wav\"\nmin_distance = 5\nmax_distance = 2\n",
       "scene.toml:4: voice[1].max_distance: must not be below min_distance"},
      {"cone angles crossed",
       "[[voice]]\nfile = \"sounds/one.wav\"\ncone = { inner = 90, outer = 30 }\n",
       "scene.toml:3: voice[1].cone.outer: must not be below inner"},
      {"loops not whole", "[[voice]]\nfile = \"sounds/one.wav\"\nloops = 1.5\n",
       "scene.toml:3: voice[1].loops: must be a whole number"},
      {"loop end past the sound", "[[voice]]\nfile = \"sounds/one.wav\"\nloop_end = 2\n",
       "scene.toml:3: voice[1].loop_end: must be 0 to 1 s"},
      {"offset past the sound", "[[voice]]\nfile = \"sounds/one.wav\"\noffset = 1.5\n",
       "scene.toml:3: voice[1].offset: must be 0 to 1 s"},
      {"playback rate too high", "[[voice]]\nfile = \"sounds/one.wav\"\nplayback_rate = 200000\n",
       "scene.toml:3: voice[1].playback_rate: must be 100 to 96000 Hz"},
      {"playback rate key frame too low",
       "[[voice]]\nfile = \"sounds/one.wav\"\nplayback_rate = [[0, 8000], [1, 50]]\n",
       "scene.toml:3: voice[1].playback_rate: must be 100 to 96000 Hz"},
      {"cone angles crossing later",
       "[[voice]]\nfile = \"sounds/one.wav\"\ncone = { inner = [[0, 30], [2, 120]], outer = 90 }\n",
       "scene.toml:3: voice[1].cone.outer: must not be below inner (at 2 s: 90 against 120 "
       "degrees)"},
      {"cone outside volume key frame",
       "[[voice]]\nfile = \"sounds/one.wav\"\n"
       "cone = { outside_volume = [[0, 0], [1, 128]] }\n",
       "scene.toml:3: voice[1].cone.outside_volume: must be 0 to 127"},
      {"second voice named",
       "[[voice]]\nfile = \"sounds/one.wav\"\n[[voice]]\nfile = \"sounds/one.wav\"\nstart = -1\n",
       "scene.toml:5: voice[2].start: must be 0 to"},
      {"listener field", "[listener]\nfacing = [0, 0, 1]\n[[voice]]\nfile = \"sounds/one.wav\"\n",
       "scene.toml:2: listener.facing: unknown field"},
      {"misspelt field", "[[voice]]\nfile = \"sounds/one.wav\"\nstopp = 3\n",
       "scene.toml:3: voice[1].stopp: unknown field, did you mean stop? (known: file, "},
      {"misspelt table", "[listner]\nfront = [0, 0, 1]\n[[voice]]\nfile = \"sounds/one.wav\"\n",
       "scene.toml:1: listner: unknown field, did you mean listener?"},
      {"a range as people write it", "[[voice]]\nfile = \"sounds/one.wav\"\nmin_distance = 0\n",
       "scene.toml:3: voice[1].min_distance: must be 0.000001 to 1000000"},
      {"7.1.4", "speakers = \"7.1.4\"\n",
       "scene.toml:1: speakers: 7.1.4 is not rendered: the renderer mixes stereo, headphones, "
       "quad, 5.1 and 7.1"},
      {"unknown layout", "speakers = \"octo\"\n",
       "scene.toml:1: speakers: must be stereo, headphones, quad, surround, 5.1 or 7.1"},
      {"a missing scene is named as a missing sound is", nullptr,
       "none.toml: No such file or directory"},
  };
  for (const BadScene& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::vector<std::string> notes;
    if (c.toml != nullptr)
      EXPECT_FALSE(load(c.toml, &error));
    else
      EXPECT_FALSE(render::load_scene((dir_ / "none.toml").string(), &error, &notes));
    const std::string want = (dir_ / c.message).string();
    EXPECT_EQ(error.rfind(want, 0), 0u) << error;
  }
}

// All of a scene's mistakes at once, each with its line, field by field; a
// long list is cut after twenty with how many more there are.
TEST_F(SceneFile, AllMistakesAreReportedAtOnce) {
  std::string error;
  EXPECT_FALSE(
      load("duration = 0\nrate = 1\n[[voice]]\nfile = \"none.wav\"\nvolume = 200\n"
           "loop_end = 9\n[[voice]]\nfile = \"sounds/one.wav\"\nloops = 1.5\ncolour = 3\n",
           &error));
  const std::string d = (dir_ / "scene.toml").string();
  EXPECT_EQ(error, d + ":1: duration: must be 0.01 to 14400 s\n" + d +
                       ":2: rate: must be 8000 to 192000 Hz\n" + d + ":4: voice[1].file: " +
                       (dir_ / "none.wav").string() + ": No such file or directory\n" + d +
                       ":5: voice[1].volume: must be 0 to 127\n" + d +
                       ":9: voice[2].loops: must be a whole number (0 loops for ever)\n" + d +
                       ":10: voice[2].colour: unknown field (known: file, name, start, stop, "
                       "path, volume, obstruction, occlusion, min_distance, max_distance, cone, "
                       "loops, loop_start, loop_end, offset, playback_rate, end_callback)");
  // In the order of their lines, whichever check found them.
  EXPECT_FALSE(load("rate = 1\ncolour = 3\nduration = 0\n", &error));
  EXPECT_EQ(error, d + ":1: rate: must be 8000 to 192000 Hz\n" + d +
                       ":2: colour: unknown field (known: duration, rate, speakers, hrtf, "
                       "listener, voice)\n" +
                       d + ":3: duration: must be 0.01 to 14400 s");
  std::string many;
  for (int i = 0; i < 25; ++i) many += "[[voice]]\nfile = \"sounds/one.wav\"\nvolume = -1\n";
  EXPECT_FALSE(load(many, &error));
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 20) << error;
  EXPECT_NE(error.find("voice[20].volume"), std::string::npos) << error;
  EXPECT_EQ(error.find("voice[21]"), std::string::npos) << error;
  EXPECT_EQ(error.substr(error.rfind('\n')), "\nand 5 more");
}

struct OrientationCase {
  const char* listener;
  const char* message;  // empty: accepted
};

// A listener's facing without an orientation at some moment, or said two ways at once,
// is refused where it is written; the voice it looks at is one the scene names.
TEST_F(SceneFile, AListenerWithoutAnOrientationIsRefused) {
  // clang-format off
  const OrientationCase cases[] = {
      {"front = [0, 0, 0]", "scene.toml:2: listener.front: must not be [0, 0, 0]"},
      {"up = [0, 0, 0]", "scene.toml:2: listener.up: must not be [0, 0, 0]"},
      {"front = [0, 2, 0]", "scene.toml:2: listener.front: must not be parallel to up"},
      {"front = [1, 0, 0]\nup = [-3, 0, 0]", "scene.toml:3: listener.up: must not be parallel"},
      {"front = [1, 0, 0]\nup = [0, 0, 1]", ""},
      {"front = [0, 0, -1]", ""},
      {"front = [[0, [0, 0, 1]], [2, [1, 0, 0]]]", ""},
      {"front = [[0, [0, 0, 1]], [2, [0, 0, 0]]]", "scene.toml:2: listener.front: must not be [0, 0, 0]"},
      {"front = [[0, [0, 0, 1]], [2, [0, 1, 0]]]", "scene.toml:2: listener.front: must not be parallel to up (at 2 s)"},
      {"front = [[1, [0, 0, 1]], [1, [1, 0, 0]]]", "scene.toml:2: listener.front: key frame times must rise"},
      {"front = [[0, 0, 1]]", "scene.toml:2: listener.front: key frames are [time, [x, y, z]] pairs"},
      {"up = [[0, [0, 1, 0]], [3, [1, 1, 0]]]", ""},
      {"front = [[0, [0, 0, 1]], [2, [1, 0, 0]]]\nup = [[0, [0, 1, 0]], [2, [0, 0, -1]]]", ""},
      {"front = [[0, [0, 0, 1]], [2, [1, 0, 0]]]\nup = [[0, [0, 1, 0]], [3, [0, 0, -1]]]", "scene.toml:3: listener.up: its key frames must fall at the times of front's"},
      {"front = [[0, [0, 0, 1]], [1, [1, 0, 1]]]\nup = [[1, [0, 1, 0]]]", "scene.toml:3: listener.up: its key frames must fall at the times of front's"},
      {"turn = { period = 4 }\nfront = [1, 0, 0]", ""},
      {"turn = { period = 0 }", "scene.toml:2: listener.turn.period: must be 0.001 to 86400 s"},
      {"turn = { speed = 4 }", "scene.toml:2: listener.turn.speed: unknown field (known: period)"},
      {"turn = { period = 4 }\nfront = [[0, [0, 0, 1]], [2, [1, 0, 0]]]", "scene.toml:2: listener.turn: turns the listener from one front"},
      {"turn = { period = 4 }\nup = [[0, [0, 1, 0]], [2, [1, 1, 0]]]", "scene.toml:3: listener.up: must be one direction with turn"},
      {"look_at = [3, 0, 4]", ""},
      {"look_at = \"one\"", ""},
      {"look_at = [3, 0, 4]\nfront = [0, 0, 1]", "scene.toml:2: listener.look_at: the listener faces what it looks at: give look_at or front, not both"},
      {"look_at = [3, 0, 4]\nturn = { period = 2 }", "scene.toml:3: listener.turn: the listener faces what it looks at"},
      {"look_at = [0, 0, 0]", "scene.toml:2: listener.look_at: is where the listener stands"},
      {"look_at = [0, 5, 0]", "scene.toml:2: listener.look_at: lies along up from where the listener stands"},
      {"look_at = [0, 0, 0]\npath = \"line:-1,0,0:1,0,0:2\"", ""},
      {"look_at = \"ones\"", "scene.toml:2: listener.look_at: no voice is named \"ones\", did you mean one? (the voices: one)"},
      {"look_at = 3", "scene.toml:2: listener.look_at: must be a voice's name or a point [x, y, z]"},
  };
  // clang-format on
  for (const OrientationCase& c : cases) {
    SCOPED_TRACE(c.listener);
    std::string error;
    const auto s = load("[listener]\n" + std::string(c.listener) +
                            "\n[[voice]]\nname = \"one\"\nfile = \"sounds/one.wav\"\n",
                        &error);
    if (*c.message == '\0') {
      EXPECT_TRUE(s) << error;
      continue;
    }
    EXPECT_FALSE(s);
    EXPECT_EQ(error.rfind((dir_ / c.message).string(), 0), 0u) << error;
  }
  const std::string two = "[[voice]]\nname = \"car\"\nfile = \"sounds/one.wav\"\n";
  std::string error;
  auto s = load("[listener]\nlook_at = \"car\"\n" + two + two, &error);
  EXPECT_FALSE(s);
  EXPECT_EQ(error, (dir_ / "scene.toml:2: listener.look_at: 2 voices are named \"car\" (lines 3, "
                           "6): give the one to face a name of its own")
                       .string());
  s = load("[listener]\nlook_at = \"b\"\n" + two +
               "[[voice]]\nname = \"b\"\nfile = \"sounds/one.wav\"\n",
           &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->listener.facing.kind, render::Facing::look_at_voice);
  EXPECT_EQ(s->listener.facing.voice, 1u);
}

TEST_F(SceneFile, FilesResolveAgainstTheSceneFolderNotTheWorkingOne) {
  const fs::path old = fs::current_path();
  fs::current_path(fs::temp_directory_path());
  std::string error;
  const auto s = load("[[voice]]\nfile = \"sounds/one.wav\"\n", &error);
  // The working folder belongs to the whole process, so it is put back before the ASSERT, which
  // would leave the test early on failure.
  fs::current_path(old);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->voices[0].file, (dir_ / "sounds" / "one.wav").string());
}

// Sixteen voices at once are fine, any number over time too; a 17th at once is an error
// naming it and its time.
TEST_F(SceneFile, SeventeenAtOnceIsAnErrorNamingTheTime) {
  std::string many;
  // Voices start in groups of sixteen, at 0, 2 and 4 s, each 0.01 s after the one before. The last
  // of the first group starts at 0.15 s and has played its one second by 1.15 s, well before the
  // next group begins.
  for (int i = 0; i < 40; ++i)
    many += "[[voice]]\nfile = \"sounds/one.wav\"\nstart = " +
            std::to_string(i % 16 == 0 ? i / 16 * 2 : i / 16 * 2 + 0.01 * (i % 16)) + "\n";
  std::string error;
  auto s = load(many, &error);
  ASSERT_TRUE(s) << error;
  // The scene text sets no duration, so the test fixes one before the check.
  s->duration_s = 10;
  EXPECT_TRUE(render::check_concurrency(*s, &error)) << error;

  std::string crowd;
  for (int i = 0; i < 17; ++i)
    crowd += "[[voice]]\nname = \"v" + std::to_string(i + 1) +
             "\"\nfile = \"sounds/one.wav\"\nstart = " + std::to_string(0.5 + 0.01 * i) + "\n";
  s = load(crowd, &error);
  ASSERT_TRUE(s) << error;
  s->duration_s = 10;
  EXPECT_FALSE(render::check_concurrency(*s, &error));
  EXPECT_NE(error.find("voice \"v17\" (line 65) would be the 17th voice playing at 0.66 s"),
            std::string::npos)
      << error;
}

struct EndCase {
  const char* name;
  int32_t loops;
  double loop_start, loop_end, offset;
  render::Track playback_rate;  // Hz
  double stop;
  double end;  // seconds after the start, before the release lag
};

TEST(Schedule, AVoiceHoldsItsProviderVoiceUntilItsDataHasPlayed) {
  // clang-format off
  const EndCase cases[] = {
      {"once", 1, 0, -1, 0, {}, -1, 1.0},
      {"from an offset", 1, 0, -1, 0.25, {}, -1, 0.75},
      {"three passes of a block", 3, 0.2, 0.6, 0, {}, -1, 0.6 + 0.4 + 0.8},
      {"twice whole", 2, 0, -1, 0, {}, -1, 2.0},
      {"at double speed", 1, 0, -1, 0, {20000, {}}, -1, 0.5},
      {"stopped first", 1, 0, -1, 0, {}, 0.3, 0.3 - 0.25},
      {"for ever", 0, 0, -1, 0, {}, -1, 100 - 2 - 0.25},
      // 10000 + 20000 t Hz plays 10000 t + 10000 t^2 frames: the second's 10000 by the
      // golden ratio's inverse.
      {"rising from the start", 1, 0, -1, 0, {10000, {{0, 10000}, {1, 30000}}}, -1, (std::sqrt(5.0) - 1) / 2},
      // Held at 10000 Hz for 0.5 s (5000 frames), then 10000 + 40000 x Hz: the other
      // 5000 frames when 4x^2 + 2x = 1.
      {"held, then rising", 1, 0, -1, 0, {10000, {{0.5, 10000}, {1, 30000}}}, -1, 0.5 + (std::sqrt(5.0) - 1) / 4},
      {"falling to its end", 1, 0, -1, 0, {30000, {{0, 30000}, {0.5, 10000}}}, -1, 0.5},
      {"played out after the key frames", 1, 0, -1, 0, {20000, {{0, 20000}, {0.25, 20000}}}, -1, 0.5},
  };
  // clang-format on
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    render::Voice v;
    v.rate = 10000;
    v.bits = 16;
    v.data = render::samples(std::vector<uint8_t>(20000));
    v.path.start_s = 2;
    v.loops = c.loops;
    v.loop_start_s = c.loop_start;
    v.loop_end_s = c.loop_end;
    v.offset_s = c.offset;
    v.playback_rate = c.playback_rate;
    v.stop_s = c.stop;
    EXPECT_NEAR(render::voice_end_s(v, 100) - 2 - 0.25, c.end, 1e-6);
  }
}

// Levels of any channel count, fed in blocks of any size, match a plain count over
// the whole signal: peak and clips exactly, each window's RMS to float rounding.
TEST(Levels, AnyBlockSplitGivesThePlainFigures) {
  struct Case {
    uint32_t channels;
    std::vector<uint32_t> blocks;  // frames per call, repeated until the signal ends
  };
  // The splits include single frames, blocks longer than a 400-frame window, and one of 1000
  // frames that spans several windows in a single call.
  const Case cases[] = {
      {1, {441}},         {2, {441}},    {2, {1, 7, 23, 100}}, {4, {13, 441}},
      {6, {5, 96, 1000}}, {8, {3, 441}}, {5, {7, 441}},        {3, {24, 1}},
  };
  // 3000 frames make seven full windows and a last one of 200.
  constexpr uint32_t kRate = 8000, kFrames = 3000;  // 400 frames a window
  for (const Case& k : cases) {
    SCOPED_TRACE("channels " + std::to_string(k.channels));
    const uint32_t n = k.channels;
    std::vector<float> f(size_t(kFrames) * n);
    uint32_t noise = 7;
    for (size_t i = 0; i < f.size(); ++i) {
      // A fixed seed and wrapping unsigned arithmetic give the same signal on every run. The top
      // 24 bits fit a float exactly and map to -0.5 up to 0.5, then each channel is scaled by its
      // number plus one: channel 0 stays within 0.5 and cannot clip, while channel 2 can reach
      // 1.5.
      noise = noise * 1664525u + 1013904223u;
      f[i] = (float(noise >> 8) / float(1u << 24) - 0.5f) * (1.0f + float(i % n));
    }
    render::Levels l;
    render::levels_begin(l, n, kRate);
    for (uint32_t done = 0, b = 0; done < kFrames; ++b) {
      const uint32_t take = std::min(k.blocks[b % k.blocks.size()], kFrames - done);
      // Samples are interleaved, so the offset is frames done times channels.
      render::levels_add(l, f.data() + size_t(done) * n, take);
      done += take;
    }
    render::levels_end(l);
    ASSERT_EQ(l.frames, kFrames);
    for (uint32_t c = 0; c < n; ++c) {
      double peak = 0, sum = 0;
      uint64_t clipped = 0;
      std::vector<double> window_rms;
      double window_sum = 0;
      for (uint32_t i = 0; i < kFrames; ++i) {
        const double a = std::fabs(f[size_t(i) * n + c]);
        peak = std::max(peak, a);
        sum += a * a;
        window_sum += a * a;
        clipped += a >= 1.0;
        // Closes a window every 400 frames and at the end of the signal. The divisor is the number
        // of frames really in it: 400 for a full one, and for the last, where i is 2999, 199 + 1 =
        // 200.
        if ((i + 1) % 400 == 0 || i + 1 == kFrames) {
          window_rms.push_back(std::sqrt(window_sum / ((i % 400) + 1)));
          window_sum = 0;
        }
      }
      EXPECT_EQ(l.peak[c], peak) << "channel " << c;
      EXPECT_EQ(l.clipped[c], clipped) << "channel " << c;
      EXPECT_NEAR(l.sum_squares[c], sum, sum * 1e-5) << "channel " << c;
      // Stops here if the counts differ, as the loop below indexes both lists by the same number.
      ASSERT_EQ(l.windows[c].size(), window_rms.size());
      for (size_t w = 0; w < window_rms.size(); ++w)
        EXPECT_NEAR(l.windows[c][w], window_rms[w], window_rms[w] * 1e-5) << "window " << w;
    }
  }
}

TEST(Levels, PeakRmsClippingAndWindowsPerChannel) {
  render::Levels l;
  render::levels_begin(l, 3, 1000);  // 50 frames per window
  std::vector<float> f(3 * 120);
  for (size_t i = 0; i < 120; ++i) {
    f[i * 3 + 0] = 0.5f;
    // One sample beyond full scale and one at exactly -1: both count as clipped, so the limit is
    // inclusive and applies to either sign.
    f[i * 3 + 1] = i == 7 ? 1.5f : i == 8 ? -1.0f : 0.0f;
    f[i * 3 + 2] = i < 60 ? 0.0f : 0.25f;
  }
  render::levels_add(l, f.data(), 33);  // blocks that straddle windows
  // 33 frames of 3 channels are 99 floats, and 33 + 87 makes up the 120 frames. The first window
  // is thus filled by two calls.
  render::levels_add(l, f.data() + 99, 87);
  render::levels_end(l);
  EXPECT_EQ(l.frames, 120u);
  EXPECT_FLOAT_EQ(l.peak[0], 0.5);
  EXPECT_FLOAT_EQ(l.peak[1], 1.5);
  EXPECT_EQ(l.clipped[1], 2u);
  EXPECT_EQ(render::clipped_total(l), 2u);
  EXPECT_NEAR(std::sqrt(l.sum_squares[0] / 120), 0.5, 1e-6);
  ASSERT_EQ(l.windows[2].size(), 3u);  // 50 + 50 + 20
  EXPECT_FLOAT_EQ(l.windows[2][0], 0);
  // The sound starts at frame 60, so 40 of the 50 frames in this window are at 0.25.
  EXPECT_NEAR(l.windows[2][1], 0.25 * std::sqrt(40.0 / 50), 1e-6);
  // The short window is averaged over its own 20 frames. Dividing by 50 would give about 0.158
  // instead.
  EXPECT_FLOAT_EQ(l.windows[2][2], 0.25);
}

}  // namespace
