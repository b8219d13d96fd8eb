// Sound files as voices: whatever libsndfile reads (WAV in its forms, RF64, W64, FLAC,
// Ogg, AIFF, CAF, AU...), recognised by content. 8- and 16-bit PCM go to the provider
// as they are; other encodings are converted to 16-bit, and rates the stream service
// cannot keep fed are resampled with soxr.
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <regex>

#include "tools/render/scene.h"

namespace render {
namespace {
constexpr sf_count_t kMaxFrames = 64 * 1024 * 1024;  // the provider takes 32-bit lengths
constexpr uint32_t kMinInputRate = 100;              // the renderer's lowest rate

// libsndfile reads a cut-off file to where it ends and says so only in its log.
std::string cut_short(SNDFILE* f) {
  char log[8192] = {};
  sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
  static const std::regex data(R"(data : (\d+) \(should be (\d+)\))");
  std::cmatch m;
  if (!std::regex_search(log, m, data)) return {};
  return "the header promises " + m[1].str() + " bytes of audio, the file holds " + m[2].str();
}

std::vector<int16_t> to_pcm16(const std::vector<float>& s) {
  std::vector<int16_t> out(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    out[i] =
        static_cast<int16_t>(std::lrint(std::fmax(-32768.0, std::fmin(32767.0, s[i] * 32768.0))));
  return out;
}
}  // namespace

std::optional<Voice> load_voice(const std::string& path, std::string* error,
                                std::vector<std::string>* notes) {
  // libsndfile's own texts for these ("System error", "Format not recognised") say
  // little about what to do.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = path + ": is a directory";
    return std::nullopt;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    *error = path + ": the file is empty";
    return std::nullopt;
  }
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    const int code = sf_error(nullptr);
    *error = path + (code == SF_ERR_UNRECOGNISED_FORMAT || code == SF_ERR_MALFORMED_FILE ||
                             code == SF_ERR_UNSUPPORTED_ENCODING
                         ? std::string(": not a sound file libsndfile can read")
                         : ": " + std::string(sf_strerror(nullptr)));
    return std::nullopt;
  }
  struct Closer {
    SNDFILE* f;
    ~Closer() { sf_close(f); }
  } closer{f};
  if (info.channels < 1 || info.frames < 1) {
    *error = path + ": holds no audio";
    return std::nullopt;
  }
  if (info.channels > 1) {
    *error = path + ": has " + std::to_string(info.channels) +
             " channels; a voice is mono (mix it down with: sox " + path + " -c 1 mono.wav)";
    return std::nullopt;
  }
  if (info.frames > kMaxFrames) {
    *error = path + ": too long for a voice (at most " + std::to_string(kMaxFrames) + " frames)";
    return std::nullopt;
  }
  if (info.samplerate <= 0) {
    *error = path + ": has no sample rate";
    return std::nullopt;
  }
  if (const std::string cut = cut_short(f); !cut.empty())
    notes->push_back("warning: " + path + " is cut short: " + cut);

  Voice v;
  std::vector<uint8_t> data;
  v.file = path;
  v.name = path.substr(path.find_last_of('/') + 1);
  v.rate = static_cast<uint32_t>(info.samplerate);
  const auto frames = static_cast<size_t>(info.frames);
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  const bool resample = v.rate > kMaxInputRate || v.rate < kMinInputRate;
  if (subtype == SF_FORMAT_PCM_U8 && !resample) {
    // libsndfile widens 8-bit samples by 256: narrowing back is exact.
    std::vector<int16_t> pcm(frames);
    const sf_count_t got = sf_readf_short(f, pcm.data(), info.frames);
    v.bits = 8;
    data.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>((pcm[i] >> 8) + 128);
  } else if (subtype == SF_FORMAT_PCM_16 && !resample) {
    std::vector<int16_t> pcm(frames);
    const sf_count_t got = sf_readf_short(f, pcm.data(), info.frames);
    data.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)) * 2);
    std::memcpy(data.data(), pcm.data(), data.size());
  } else {
    std::vector<float> s(frames);
    const sf_count_t got = sf_readf_float(f, s.data(), info.frames);
    s.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
    if (resample) {
      const uint32_t to = v.rate > kMaxInputRate ? kMaxInputRate : 8000;
      std::vector<float> out(static_cast<size_t>(std::ceil(double(s.size()) * to / v.rate)) + 16);
      size_t done = 0;
      const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
      const soxr_error_t e = soxr_oneshot(v.rate, to, 1, s.data(), s.size(), nullptr, out.data(),
                                          out.size(), &done, nullptr, &q, nullptr);
      if (e != nullptr) {
        *error = path + ": cannot be resampled (" + e + ")";
        return std::nullopt;
      }
      out.resize(done);
      // A half buffer must outlast the stream service's period, with room for late ticks.
      notes->push_back("note: " + path + ": resampled from " + std::to_string(v.rate) + " to " +
                       std::to_string(to) + " Hz (the stream takes " +
                       std::to_string(kMinInputRate) + " to " + std::to_string(kMaxInputRate) +
                       " Hz)");
      v.rate = to;
      s.swap(out);
    } else {
      notes->push_back("note: " + path + ": not 8- or 16-bit PCM; converted to 16-bit PCM");
    }
    const std::vector<int16_t> pcm = to_pcm16(s);
    data.resize(pcm.size() * 2);
    std::memcpy(data.data(), pcm.data(), data.size());
  }
  if (data.empty()) {
    *error = path + ": could not be read (" + sf_strerror(f) + ")";
    return std::nullopt;
  }
  v.data = samples(std::move(data));
  return v;
}

}  // namespace render
