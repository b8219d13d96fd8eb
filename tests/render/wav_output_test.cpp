// The render's WAV writer: RF64 asked for with auto-downgrade (a plain WAV below
// 4 GB), the channel mask of quad and 5.1, the sample formats, and standard output.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tools/render/scene.h"

namespace {
namespace fs = std::filesystem;

fs::path temp(const std::string& name) {
  return fs::temp_directory_path() / ("kev3d-wavout-" + std::to_string(getpid()) + "-" + name);
}

struct FormatCase {
  render::SampleFormat format;
  uint32_t channels;
  int subtype;
  std::vector<int> map;  // the channel map read back; empty: none stated
};

TEST(WavOutput, SmallFilesStayPlainWavWithTheirFormatAndMask) {
  const FormatCase cases[] = {
      {render::SampleFormat::pcm16, 2, SF_FORMAT_PCM_16, {}},
      {render::SampleFormat::pcm24,
       4,
       SF_FORMAT_PCM_24,
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
        SF_CHANNEL_MAP_REAR_RIGHT}},
      {render::SampleFormat::float32,
       6,
       SF_FORMAT_FLOAT,
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
        SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.channels);
    EXPECT_EQ(render::wav_format_code(c.format) & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    const fs::path p = temp("small.wav");
    std::string error;
    render::WavOut* w = render::wav_open(p.string(), 48000, c.channels, c.format, &error);
    ASSERT_NE(w, nullptr) << error;
    std::vector<float> frames(480 * c.channels, 1.5f);  // over full scale
    ASSERT_TRUE(render::wav_write(w, frames.data(), 480, &error)) << error;
    ASSERT_TRUE(render::wav_close(w, &error)) << error;
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX)
        << "auto-downgraded to a RIFF WAV (extensible), not RF64";
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype);
    EXPECT_EQ(info.frames, 480);
    std::vector<int> map(c.channels, 0);
    const bool has_map = sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                                    static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
    if (!c.map.empty()) {
      ASSERT_TRUE(has_map);
      EXPECT_EQ(map, c.map);
    }
    std::vector<float> frame(c.channels);
    sf_readf_float(f, frame.data(), 1);
    const float first = frame[0];
    if (c.format == render::SampleFormat::float32)
      EXPECT_FLOAT_EQ(first, 1.5f) << "float keeps overs";
    else
      EXPECT_LE(first, 1.0f) << "integers clip instead of wrapping";
    sf_close(f);
    fs::remove(p);
  }
}

TEST(WavOutput, StandardOutputMustBeAFile) {
  std::string error;
  // The test's stdout is a pipe or terminal under CTest; a file is tried in the tool's tests.
  if (lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0) GTEST_SKIP() << "stdout is seekable here";
  EXPECT_EQ(render::wav_open("-", 48000, 2, render::SampleFormat::pcm16, &error), nullptr);
  EXPECT_NE(error.find("standard output is not a file"), std::string::npos) << error;
}

#ifdef KEV3D_LARGE_FILE_TEST
// Over 4 GB the file becomes RF64 and reads back whole (a WAV header would wrap).
TEST(WavOutput, BeyondFourGigabytesIsRf64) {
  const fs::path p = temp("large.wav");
  const fs::space_info room = fs::space(p.parent_path());
  if (room.available < (6ull << 30)) GTEST_SKIP() << "needs 6 GB free in " << p.parent_path();
  std::string error;
  render::WavOut* w =
      render::wav_open(p.string(), 192000, 6, render::SampleFormat::float32, &error);
  ASSERT_NE(w, nullptr) << error;
  std::vector<float> block(192000 * 6, 0.001f);
  const int seconds = 940;  // 4.33e9 bytes
  for (int s = 0; s < seconds; ++s)
    ASSERT_TRUE(render::wav_write(w, block.data(), 192000, &error)) << error;
  ASSERT_TRUE(render::wav_close(w, &error)) << error;
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
  EXPECT_EQ(info.frames, sf_count_t{192000} * seconds);
  sf_close(f);
  fs::remove(p);
}
#endif

}  // namespace
