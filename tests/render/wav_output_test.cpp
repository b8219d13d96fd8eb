// The render's sound file writer: RF64 asked for with auto-downgrade (a plain WAV
// below 4 GB), the channel mask of quad and 5.1, the sample formats, the large blocks
// it writes in, and the header written ahead for a pipe.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/render/outputs/sound_output.h"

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
    EXPECT_EQ(render::wav_format_code(c.format, c.channels, 0) & SF_FORMAT_TYPEMASK,
              SF_FORMAT_RF64);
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

// The file is written in blocks of at least kOutputBlockBytes, not a system call per
// 10 ms block: the 10 ms blocks short of one stay in the buffer, and all of it is there
// when the file is closed. The blocks start and end on the file's block boundaries,
// since a write across pages the kernel must split costs it twice the time.
TEST(WavOutput, WritesGoOutInLargeBlocks) {
  const fs::path p = temp("blocks.wav");
  std::string error;
  render::WavOut* w = render::wav_open(p.string(), 44100, 2, render::SampleFormat::pcm16, &error);
  ASSERT_NE(w, nullptr) << error;
  std::vector<float> block(441 * 2);  // 1764 bytes
  const int short_of_a_block = int(render::kOutputBlockBytes / 1764) - 1;
  const int blocks = short_of_a_block + 120;
  for (int i = 0; i < blocks; ++i) {
    std::fill(block.begin(), block.end(), float(i % 100) / 128);
    ASSERT_TRUE(render::wav_write(w, block.data(), 441, &error)) << error;
    const auto size = fs::file_size(p);
    if (i < short_of_a_block) {
      ASSERT_LT(size, 1764u) << "10 ms blocks went out one by one";
    }
    // Before the first block, only the header libsndfile wrote when it opened the file.
    ASSERT_TRUE(size < 1764 || size % render::kOutputBlockBytes == 0)
        << size << " after block " << i;
  }
  EXPECT_GE(fs::file_size(p), 2 * render::kOutputBlockBytes);
  ASSERT_TRUE(render::wav_close(w, &error)) << error;
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.frames, 441 * blocks);
  std::vector<short> got(size_t(441) * 2 * size_t(blocks));
  EXPECT_EQ(sf_read_short(f, got.data(), sf_count_t(got.size())), sf_count_t(got.size()));
  for (int i = 0; i < blocks; ++i)
    ASSERT_NEAR(got[size_t(i) * 882 + 881], float(i % 100) / 128 * 32767, 1) << "block " << i;
  sf_close(f);
  fs::remove(p);
}

struct HeaderCase {
  render::SampleFormat format;
  uint32_t channels;
  uint64_t frames;
  const char* riff;  // RIFF or RF64
  int subtype;
};

// The header a pipe gets first: read back by libsndfile with the promised length (the
// data behind it written as zeros), RF64 when the data passes 4 GB.
TEST(WavOutput, AStreamHeaderPromisesTheWholeRender) {
  const HeaderCase cases[] = {
      {render::SampleFormat::pcm16, 2, 44100, "RIFF", SF_FORMAT_PCM_16},
      {render::SampleFormat::pcm24, 4, 1000, "RIFF", SF_FORMAT_PCM_24},
      {render::SampleFormat::float32, 6, 480, "RIFF", SF_FORMAT_FLOAT},
      {render::SampleFormat::float32, 6, 192000ull * 940, "RF64", SF_FORMAT_FLOAT},
      // Plain PCM up to the last frame a RIFF length can count, RF64 from the next on.
      {render::SampleFormat::pcm16, 2, (0xffffffffull - 36) / 4, "RIFF", SF_FORMAT_PCM_16},
      {render::SampleFormat::pcm16, 2, (0xffffffffull - 36) / 4 + 1, "RF64", SF_FORMAT_PCM_16},
      {render::SampleFormat::pcm24, 2, (0xffffffffull - 36) / 6 + 1, "RF64", SF_FORMAT_PCM_24},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.frames);
    const std::string h = render::wav_stream_header(48000, c.channels, c.format, c.frames);
    EXPECT_EQ(h.substr(0, 4), c.riff);
    const fs::path p = temp("stream.wav");
    {
      std::ofstream out(p, std::ios::binary);
      out << h;
    }
    // The data as a sparse file, so that the 4-GB case costs no disk.
    fs::resize_file(p, h.size() + c.frames * c.channels * render::sample_bytes(c.format));
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(uint64_t(info.frames), c.frames);
    EXPECT_EQ(uint32_t(info.channels), c.channels);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype);
    sf_close(f);
    fs::remove(p);
  }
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
