// WAV files as voices, read with libsndfile: 8- and 16-bit PCM go to the provider as
// they are; other encodings are converted to 16-bit.
#include <sndfile.h>

#include <cstring>

#include "tools/render/scene.h"

namespace render {
namespace {
constexpr sf_count_t kMaxFrames = 64 * 1024 * 1024;  // the provider takes 32-bit lengths
}

std::optional<Voice> load_voice(const std::string& path, std::string* error, std::string* note) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    *error = path + ": " + sf_strerror(nullptr);
    return std::nullopt;
  }
  struct Closer {
    SNDFILE* f;
    ~Closer() { sf_close(f); }
  } closer{f};
  if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) {
    *error = path + ": not a WAV file";
    return std::nullopt;
  }
  if (info.channels < 1 || info.frames < 1) {
    *error = path + ": holds no audio";
    return std::nullopt;
  }
  if (info.frames > kMaxFrames / info.channels) {
    *error = path + ": too long for a voice";
    return std::nullopt;
  }
  if (info.samplerate < 100 || info.samplerate > 100000) {
    *error = path + ": sample rate " + std::to_string(info.samplerate) +
             " Hz is outside 100 to 100000 Hz";
    return std::nullopt;
  }
  Voice v;
  v.name = path.substr(path.find_last_of('/') + 1);
  v.rate = static_cast<uint32_t>(info.samplerate);
  v.channels = info.channels;
  const size_t samples = static_cast<size_t>(info.frames) * info.channels;
  std::vector<int16_t> pcm(samples);
  // Float data read as integers is truncated to 0 unless libsndfile scales it.
  sf_command(f, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
  if (sf_readf_short(f, pcm.data(), info.frames) != info.frames) {
    *error = path + ": could not be read to its end (" + sf_strerror(f) + ")";
    return std::nullopt;
  }
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (subtype == SF_FORMAT_PCM_U8) {
    // libsndfile widens 8-bit samples by 256: narrowing back is exact.
    v.bits = 8;
    v.data.resize(samples);
    for (size_t i = 0; i < samples; ++i) v.data[i] = static_cast<uint8_t>((pcm[i] >> 8) + 128);
  } else {
    v.bits = 16;
    if (subtype != SF_FORMAT_PCM_16)
      *note = path + ": not 8- or 16-bit PCM; converted to 16-bit PCM";
    v.data.resize(samples * 2);
    std::memcpy(v.data.data(), pcm.data(), v.data.size());
  }
  return v;
}

}  // namespace render
