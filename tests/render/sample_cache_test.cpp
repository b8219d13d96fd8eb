// Voices naming one file share its samples, read once; another file, or the same file
// changed, is read anew.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tools/render/scene/scene_file.h"
#include "tools/render/scene/sound_input.h"

namespace {
namespace fs = std::filesystem;

// Tests write real WAV files into a scratch folder, load them, and compare data.get() to see
// whether two voices hold the same samples. The process id in the folder name keeps runs at the
// same time apart, and the folder is removed after each test.
class SampleCache : public ::testing::Test {
 protected:
  fs::path dir_ = fs::temp_directory_path() / ("kev3d-cache-" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes mono 16-bit samples, so the data takes two bytes a frame. Writing a name that exists
  // replaces the file, which the changed-file test relies on.
  std::string wav(const std::string& name, int frames, int rate = 22050) {
    const std::string path = (dir_ / name).string();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<short> pcm(static_cast<size_t>(frames), 1000);
    sf_writef_short(f, pcm.data(), frames);
    sf_close(f);
    return path;
  }
  // A failed load is recorded but does not end the test, as a gtest ASSERT cannot be used in a
  // function that returns a value; the caller then gets a blank Voice.
  render::Voice load(const std::string& path, std::vector<std::string>* notes = nullptr) {
    std::string error;
    std::vector<std::string> ignored;
    std::optional<render::Voice> v =
        render::load_voice_shared(path, &error, notes != nullptr ? notes : &ignored);
    EXPECT_TRUE(v) << error;
    return v ? *v : render::Voice{};
  }
};

TEST_F(SampleCache, OneFileIsReadOnceForAllItsVoices) {
  const std::string a = wav("a.wav", 1000), b = wav("b.wav", 1000);
  const render::Voice first = load(a);
  const render::Voice again = load((dir_ / "." / "a.wav").string());  // another name for it
  const render::Voice other = load(b);
  // All three voices are still held here, so equal pointers mean shared samples, not memory freed
  // and used again.
  EXPECT_EQ(first.data.get(), again.data.get());
  EXPECT_NE(first.data.get(), other.data.get());
  EXPECT_EQ(first.bytes(), 2000u);
  EXPECT_EQ(again.file, (dir_ / "." / "a.wav").string());  // each voice keeps its own name
}

TEST_F(SampleCache, AChangedFileIsReadAnew) {
  const std::string a = wav("changing.wav", 1000);
  const render::Voice before = load(a);
  // The length changes too, so the file differs in size even if both writes get the same file
  // time.
  wav("changing.wav", 3000);
  const render::Voice after = load(a);
  EXPECT_NE(before.data.get(), after.data.get());
  EXPECT_EQ(after.bytes(), 6000u);
}

// A file that needed converting says so for every voice that uses it, as before.
TEST_F(SampleCache, EachVoiceIsToldWhatItsFileNeeded) {
  const std::string fast = wav("fast.wav", 2000, 192000);
  std::vector<std::string> first, second;
  load(fast, &first);
  load(fast, &second);
  // Without this, two empty lists would pass as equal.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first, second);
}

TEST_F(SampleCache, AMissingFileIsRefusedEachTime) {
  for (int i = 0; i < 2; ++i) {
    // Fresh on each pass, so the second message cannot be one left over from the first.
    std::string error;
    std::vector<std::string> notes;
    EXPECT_FALSE(render::load_voice_shared((dir_ / "none.wav").string(), &error, &notes));
    EXPECT_NE(error.find("none.wav"), std::string::npos) << error;
  }
}

TEST_F(SampleCache, AScenesVoicesOfOneFileShareIt) {
  wav("shot.wav", 500);
  // The temporary stream closes at the end of this statement, so the scene is on disk before
  // load_scene reads it.
  std::ofstream(dir_ / "scene.toml") << "duration = 4\n"
                                        "[[voice]]\nfile = \"shot.wav\"\n"
                                        "[[voice]]\nfile = \"shot.wav\"\nstart = 1\n"
                                        "[[voice]]\nfile = \"./shot.wav\"\nstart = 2\n";
  std::string error;
  std::vector<std::string> notes;
  const std::optional<render::Scene> s =
      render::load_scene((dir_ / "scene.toml").string(), &error, &notes);
  ASSERT_TRUE(s) << error;
  ASSERT_EQ(s->voices.size(), 3u);
  EXPECT_EQ(s->voices[0].data.get(), s->voices[1].data.get());
  EXPECT_EQ(s->voices[0].data.get(), s->voices[2].data.get());
}

}  // namespace
