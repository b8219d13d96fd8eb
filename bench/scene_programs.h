// What the two benchmark scene programs (openal_reference, stack_render) share: their
// command line, the mono voices they load, and the WAV they write, which is the render
// tool's own format so that the three outputs compare byte for byte.
//
//   PROGRAM [--hrtf] [--rate HZ] [--channels N] -d SECONDS -o OUT.wav a.wav b.wav ...
#pragma once

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct SceneArgs {
  bool hrtf = false;
  int rate = 44100;
  int channels = 2;  // 2, or 4 and 6 for quad and 5.1
  double seconds = 0;
  std::string output;
  std::vector<std::vector<int16_t>> voices;  // 16-bit mono samples
  std::vector<int> voice_rates;
};

inline bool load_voice(const char* program, const char* path, SceneArgs* a) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (f == nullptr || info.channels != 1 || info.frames < 1) {
    std::fprintf(stderr, "%s: %s: not a mono WAV file\n", program, path);
    if (f != nullptr) sf_close(f);
    return false;
  }
  std::vector<int16_t>& data = a->voices.emplace_back(static_cast<size_t>(info.frames));
  sf_readf_short(f, data.data(), info.frames);
  a->voice_rates.push_back(info.samplerate);
  sf_close(f);
  return true;
}

// Parses the command line; prints the usage (or why a file was refused) and returns
// false when it will not do.
inline bool parse_scene_args(const char* program, int argc, char** argv, SceneArgs* a) {
  bool ok = true;
  for (int i = 1; i < argc && ok; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hrtf") {
      a->hrtf = true;
    } else if (arg == "--rate" && i + 1 < argc) {
      a->rate = std::atoi(argv[++i]);
    } else if (arg == "--channels" && i + 1 < argc) {
      a->channels = std::atoi(argv[++i]);
    } else if (arg == "-d" && i + 1 < argc) {
      a->seconds = std::atof(argv[++i]);
    } else if (arg == "-o" && i + 1 < argc) {
      a->output = argv[++i];
    } else if (arg[0] == '-') {
      ok = false;
    } else if (!load_voice(program, argv[i], a)) {
      return false;
    }
  }
  if (ok && !a->voices.empty() && a->voices.size() <= 16 && a->seconds > 0 && !a->output.empty() &&
      a->rate >= 8000 && (a->channels == 2 || ((a->channels == 4 || a->channels == 6) && !a->hrtf)))
    return true;
  std::fprintf(
      stderr, "usage: %s [--hrtf] [--rate HZ] [--channels 2|4|6] -d SECONDS -o OUT.wav A.wav ...\n",
      program);
  return false;
}

// The loaded voices moved into a program's own voice records (with `data` and `rate`).
template <class Voice>
std::vector<Voice> take_voices(SceneArgs& a) {
  std::vector<Voice> voices(a.voices.size());
  for (size_t i = 0; i < voices.size(); ++i) {
    voices[i].data = std::move(a.voices[i]);
    voices[i].rate = a.voice_rates[i];
  }
  return voices;
}

// The output file, written in blocks of kWriteBlock bytes as the render tool writes
// its own (the header, rewritten last, goes out as it comes): libsndfile alone would
// make one system call per 10 ms block.
inline constexpr size_t kWriteBlock = 64 * 1024;
struct BlockFile {
  int fd = -1;
  std::vector<char> pending;  // what follows `at` in the file
  sf_count_t at = 0;          // the file offset where `pending` goes
  bool failed = false;
  void flush() {
    size_t done = 0;
    while (done < pending.size() && !failed) {
      const ssize_t n = ::pwrite(fd, pending.data() + done, pending.size() - done,
                                 static_cast<off_t>(at + sf_count_t(done)));
      if (n <= 0)
        failed = true;
      else
        done += size_t(n);
    }
    at += sf_count_t(pending.size());
    pending.clear();
  }
  static BlockFile* of(void* p) { return static_cast<BlockFile*>(p); }
  static sf_count_t length(void* p) {
    BlockFile* f = of(p);
    struct stat st {};
    const sf_count_t on_disk = ::fstat(f->fd, &st) == 0 ? sf_count_t(st.st_size) : 0;
    return std::max(on_disk, f->at + sf_count_t(f->pending.size()));
  }
  static sf_count_t seek(sf_count_t offset, int whence, void* p) {
    BlockFile* f = of(p);
    const sf_count_t now = f->at + sf_count_t(f->pending.size());
    const sf_count_t to = whence == SEEK_SET   ? offset
                          : whence == SEEK_CUR ? now + offset
                                               : length(p) + offset;
    if (to != now) {
      f->flush();
      f->at = to;
    }
    return to;
  }
  static sf_count_t read(void* out, sf_count_t n, void* p) {
    BlockFile* f = of(p);
    f->flush();
    const ssize_t got = ::pread(f->fd, out, size_t(n), static_cast<off_t>(f->at));
    if (got <= 0) return 0;
    f->at += got;
    return got;
  }
  static sf_count_t write(const void* in, sf_count_t n, void* p) {
    BlockFile* f = of(p);
    const auto* bytes = static_cast<const char*>(in);
    for (sf_count_t left = n; left > 0;) {
      const size_t take = std::min(size_t(left), kWriteBlock - f->pending.size());
      f->pending.insert(f->pending.end(), bytes, bytes + take);
      bytes += take;
      left -= sf_count_t(take);
      if (f->pending.size() == kWriteBlock) f->flush();
    }
    return n;
  }
  static sf_count_t tell(void* p) { return of(p)->at + sf_count_t(of(p)->pending.size()); }
};

struct OutWav {
  SNDFILE* sf = nullptr;
  BlockFile* file = nullptr;
};

// The render tool's own output, 16-bit: a plain WAV (WAVE_FORMAT_PCM) for stereo below
// 4 GB; RF64, kept WAV (extensible) below 4 GB, for more channels.
inline OutWav open_stereo_wav(const char* program, const std::string& path, int rate,
                              int channels = 2) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = (channels <= 2 ? SF_FORMAT_WAV : SF_FORMAT_RF64) | SF_FORMAT_PCM_16;
  auto* file = new BlockFile;
  file->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  file->pending.reserve(kWriteBlock);
  static SF_VIRTUAL_IO io{BlockFile::length, BlockFile::seek, BlockFile::read, BlockFile::write,
                          BlockFile::tell};
  SNDFILE* wav = file->fd >= 0 ? sf_open_virtual(&io, SFM_WRITE, &info, file) : nullptr;
  if (wav == nullptr) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
    if (file->fd >= 0) ::close(file->fd);
    delete file;
    return {};
  }
  sf_command(wav, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return {wav, file};
}

// Finishes the file: the header, then what is still held; false when a write failed.
inline bool close_wav(OutWav& w) {
  const bool closed = sf_close(w.sf) == 0;
  w.file->flush();
  const bool ok = closed && !w.file->failed && ::close(w.file->fd) == 0;
  delete w.file;
  w = {};
  return ok;
}

}  // namespace bench
