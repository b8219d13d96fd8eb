// Sound files as voices: whatever libsndfile reads (WAV in its forms, RF64, W64, FLAC,
// Ogg, AIFF, CAF, AU...), recognised by content. 8- and 16-bit PCM go to the provider
// as they are; other encodings are converted to 16-bit, and rates the stream service
// cannot keep fed are resampled with soxr, loaded at the first sound that needs it.
#include "tools/render/scene/sound_input.h"

#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "tools/render/scene/library_at_need.h"

namespace render {
namespace {
constexpr sf_count_t kMaxFrames = 64 * 1024 * 1024;  // the provider takes 32-bit lengths
constexpr uint32_t kMinInputRate = 100;              // the renderer's lowest rate

// libsndfile reads a cut-off file to where it ends and says so only in its log, in a
// line "data : N (should be M)". Parsed by hand: compiling a regex cost more start-up
// than loading the sound.
std::string cut_short(SNDFILE* f) {
  char log[8192] = {};
  sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
  const std::string_view text(log, strnlen(log, sizeof log));
  auto digits = [&](size_t at) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return text.substr(at, end - at);
  };
  for (size_t at = text.find("data : "); at != std::string_view::npos;
       at = text.find("data : ", at + 1)) {
    const std::string_view promised = digits(at + 7);
    const size_t should = at + 7 + promised.size();
    if (promised.empty() || text.substr(should, 12) != " (should be ") continue;
    const std::string_view held = digits(should + 12);
    if (held.empty() || text.substr(should + 12 + held.size(), 1) != ")") continue;
    return "the header promises " + std::string(promised) + " bytes of audio, the file holds " +
           std::string(held);
  }
  return {};
}

// The resampler's entries; `error` says why there are none.
struct Soxr {
  decltype(&soxr_quality_spec) quality_spec = nullptr;
  decltype(&soxr_create) create = nullptr;
  decltype(&soxr_process) process = nullptr;
  decltype(&soxr_delete) destroy = nullptr;
  std::string error;
};

const Soxr& resampler() {
  static const Soxr loaded = [] {
    LibraryAtNeed library("libsoxr.so.0");
    Soxr s;
    s.quality_spec = KEV_LIBRARY_ENTRY(library, soxr_quality_spec);
    s.create = KEV_LIBRARY_ENTRY(library, soxr_create);
    s.process = KEV_LIBRARY_ENTRY(library, soxr_process);
    s.destroy = KEV_LIBRARY_ENTRY(library, soxr_delete);
    s.error = library.error();
    return s;
  }();
  return loaded;
}

std::vector<int16_t> to_pcm16(const std::vector<float>& s) {
  std::vector<int16_t> out(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    out[i] =
        static_cast<int16_t>(std::lrint(std::fmax(-32768.0, std::fmin(32767.0, s[i] * 32768.0))));
  return out;
}

// A file's bytes in memory, read through libsndfile's virtual I/O.
struct Bytes {
  const unsigned char* data;
  sf_count_t size, at;
};
sf_count_t bytes_length(void* b) { return static_cast<Bytes*>(b)->size; }
sf_count_t bytes_seek(sf_count_t offset, int whence, void* p) {
  auto* b = static_cast<Bytes*>(p);
  const sf_count_t base = whence == SEEK_CUR ? b->at : whence == SEEK_END ? b->size : 0;
  // As in a file: any place from the start on, past the end too (reads there get 0).
  if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base) return -1;
  b->at = base + offset;
  return b->at;
}
sf_count_t bytes_read(void* out, sf_count_t count, void* p) {
  auto* b = static_cast<Bytes*>(p);
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, b->size - b->at));
  if (n > 0) std::memcpy(out, b->data + b->at, static_cast<size_t>(n));
  b->at += n;
  return n;
}
sf_count_t bytes_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t bytes_tell(void* b) { return static_cast<Bytes*>(b)->at; }

// libsndfile's text for a file it does not know says little about what to do.
std::string open_failure(const std::string& name) {
  const int code = sf_error(nullptr);
  return name + (code == SF_ERR_UNRECOGNISED_FORMAT || code == SF_ERR_MALFORMED_FILE ||
                         code == SF_ERR_UNSUPPORTED_ENCODING
                     ? std::string(": not a sound file libsndfile can read")
                     : ": " + std::string(sf_strerror(nullptr)));
}

std::optional<Voice> read_voice(SNDFILE* f, SF_INFO info, const std::string& path,
                                std::string* error, std::vector<std::string>* notes);
}  // namespace

bool readable_file(const std::string& path, std::string* error) {
  // The libraries' own texts for these ("System error", "Format not recognised", "File
  // could not be opened for reading") say little about what to do.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = path + ": is a directory";
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    *error = path + ": the file is empty";
    return false;
  }
  return true;
}

std::optional<Voice> load_voice(const std::string& path, std::string* error,
                                std::vector<std::string>* notes) {
  if (!readable_file(path, error)) return std::nullopt;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    *error = open_failure(path);
    return std::nullopt;
  }
  return read_voice(f, info, path, error, notes);
}

std::optional<Voice> load_voice_bytes(const void* bytes, size_t size, const std::string& name,
                                      std::string* error, std::vector<std::string>* notes) {
  if (size == 0) {
    *error = name + ": the file is empty";
    return std::nullopt;
  }
  SF_VIRTUAL_IO io{bytes_length, bytes_seek, bytes_read, bytes_write, bytes_tell};
  Bytes b{static_cast<const unsigned char*>(bytes), static_cast<sf_count_t>(size), 0};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &b);
  if (f == nullptr) {
    *error = open_failure(name);
    return std::nullopt;
  }
  return read_voice(f, info, name, error, notes);
}

namespace {
// Takes `f` over and closes it.
std::optional<Voice> read_voice(SNDFILE* f, SF_INFO info, const std::string& path,
                                std::string* error, std::vector<std::string>* notes) {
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
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((pcm[i] >> 8) + 128);
  } else if (subtype == SF_FORMAT_PCM_16 && !resample) {
    // Straight into the voice's bytes (native 16-bit samples): no copy to make.
    data.resize(frames * 2);
    const sf_count_t got = sf_readf_short(f, reinterpret_cast<short*>(data.data()), info.frames);
    data.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)) * 2);
  } else {
    std::vector<float> s(frames);
    const sf_count_t got = sf_readf_float(f, s.data(), info.frames);
    s.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
    if (resample) {
      const uint32_t to = v.rate > kMaxInputRate ? kMaxInputRate : 8000;
      // A few frames at 1 Hz become thousands of times as many at 8000 Hz.
      const double resampled = std::ceil(double(s.size()) * to / v.rate);
      if (resampled > double(kMaxFrames)) {
        *error = path + ": too long for a voice once resampled to " + std::to_string(to) +
                 " Hz (at most " + std::to_string(kMaxFrames) + " frames)";
        return std::nullopt;
      }
      const Soxr& x = resampler();
      if (!x.error.empty()) {
        *error = path + ": cannot be resampled (" + x.error + ")";
        return std::nullopt;
      }
      std::vector<float> out(static_cast<size_t>(resampled) + 16);
      size_t done = 0;
      const soxr_quality_spec_t q = x.quality_spec(SOXR_HQ, 0);
      soxr_error_t e = nullptr;
      soxr_t r = x.create(v.rate, to, 1, &e, nullptr, &q, nullptr);
      // In pieces: one call over the whole sound grows the resampler's buffers bit by
      // bit, with a copy of all of it each time.
      for (size_t at = 0; e == nullptr && done < out.size();) {
        const bool flush = at >= s.size();  // no input left: the resampler's tail
        size_t used = 0, made = 0;
        e = x.process(r, flush ? nullptr : s.data() + at, std::min<size_t>(s.size() - at, 4096),
                      &used, out.data() + done, std::min<size_t>(out.size() - done, 65536), &made);
        at += used;
        done += made;
        if (flush && made == 0) break;
      }
      if (r != nullptr) x.destroy(r);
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
    if (!data.empty()) std::memcpy(data.data(), pcm.data(), data.size());
  }
  if (data.empty()) {
    *error = path + ": could not be read (" + sf_strerror(f) + ")";
    return std::nullopt;
  }
  v.data = samples(std::move(data));
  return v;
}
}  // namespace

}  // namespace render
