// The render's sound file. A WAV is opened as RF64 with auto-downgrade, so libsndfile
// keeps it a plain WAV (with room reserved for the RF64 header) while it stays under
// 4 GB and turns it into RF64 beyond; the other types are libsndfile's own. Quad and
// 5.1 carry their channel mask. Everything goes out through a buffer in blocks of at
// least kOutputBlockBytes, not one system call per 10 ms of audio. What cannot seek (a
// pipe, a terminal, /dev/null) gets a WAV whose header is written first, whole.
#include "tools/render/outputs/sound_output.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace render {
namespace {
// A file descriptor behind a buffer, as libsndfile's virtual I/O. A file is written
// where libsndfile says (its header is rewritten at the end); a stream only in order.
struct Sink {
  int fd = -1;
  bool own_fd = false;
  bool stream = false;
  off_t base = 0;         // where the file begins in `fd`
  sf_count_t pos = 0;     // libsndfile's position
  sf_count_t length = 0;  // the file's length, the buffer included
  std::string buffer;
  sf_count_t buffer_at = 0;  // the position of the buffer's first byte
  uint64_t stream_left = 0;  // a stream: data bytes its header still promises
  int error = 0;             // errno of the first failed write
  // What the file's type needs put into its header that libsndfile cannot: applied to
  // the buffer whenever it holds the file's start.
  std::function<void(std::string&)> header;

  // Writes `left` bytes at the file's position `at` (in order, for a stream).
  bool write_out(const char* p, size_t left, off_t at) {
    while (left > 0 && error == 0) {
      const ssize_t n = stream ? write(fd, p, left) : pwrite(fd, p, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        break;
      }
      p += n;
      at += n;
      left -= static_cast<size_t>(n);
    }
    return error == 0;
  }

  void mend_header() {
    if (header && buffer_at == 0) header(buffer);
  }

  bool flush() {
    mend_header();
    write_out(buffer.data(), buffer.size(), base + buffer_at);
    buffer.clear();
    buffer_at = pos;
    return error == 0;
  }

  // The whole blocks of the file in the buffer go out, from and to the file's block
  // boundaries; the bytes past the last boundary wait. Writes across pages cost the
  // kernel about twice the time of the same bytes in whole pages.
  bool flush_blocks() {
    const auto block = static_cast<off_t>(kOutputBlockBytes);
    const off_t start = base + buffer_at;
    const off_t cut = (start + static_cast<off_t>(buffer.size())) / block * block;
    if (cut <= start) return true;
    mend_header();
    const auto n = static_cast<size_t>(cut - start);
    write_out(buffer.data(), n, start);
    buffer.erase(0, n);
    buffer_at += static_cast<sf_count_t>(n);
    return error == 0;
  }
};

sf_count_t sink_length(void* user) { return static_cast<Sink*>(user)->length; }
sf_count_t sink_tell(void* user) { return static_cast<Sink*>(user)->pos; }
sf_count_t sink_seek(sf_count_t offset, int whence, void* user) {
  Sink& s = *static_cast<Sink*>(user);
  const sf_count_t to = whence == SEEK_SET   ? offset
                        : whence == SEEK_CUR ? s.pos + offset
                                             : s.length + offset;
  if (to < 0 || (s.stream && to != s.pos)) return -1;
  s.pos = to;
  return s.pos;
}
sf_count_t sink_write(const void* data, sf_count_t count, void* user) {
  Sink& s = *static_cast<Sink*>(user);
  if (s.error != 0) return 0;
  if (s.stream) count = static_cast<sf_count_t>(std::min<uint64_t>(count, s.stream_left));
  if (s.pos != s.buffer_at + sf_count_t(s.buffer.size())) {
    s.flush();
    s.buffer_at = s.pos;
  }
  s.buffer.append(static_cast<const char*>(data), static_cast<size_t>(count));
  s.pos += count;
  s.length = std::max(s.length, s.pos);
  if (s.stream) s.stream_left -= static_cast<uint64_t>(count);
  if (s.buffer.size() >= kOutputBlockBytes && !s.flush_blocks()) return 0;
  return count;
}
sf_count_t sink_read(void* data, sf_count_t count, void* user) {
  Sink& s = *static_cast<Sink*>(user);
  if (s.stream || !s.flush()) return 0;
  const ssize_t n = pread(s.fd, data, static_cast<size_t>(count), s.base + s.pos);
  if (n <= 0) return 0;
  s.pos += n;
  return n;
}

std::string shown(const std::string& path) { return path == "-" ? "standard output" : path; }

}  // namespace

struct WavOut {
  SNDFILE* file = nullptr;
  Sink sink;
  std::string path;
  // A header of the tool's own (a plain WAV, or any WAV on a stream): libsndfile writes
  // the samples alone after it. A file's is written again at the end with the length
  // rendered, when that is not the length planned.
  std::string header;
  uint32_t rate = 0, channels = 0;
  SampleFormat format = SampleFormat::pcm16;
  uint64_t frames = 0;
  bool plain = false;
};

namespace {
void put_be(std::string& s, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + size_t(i)] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}
uint64_t get_be(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(s[at + size_t(i)]);
  return v;
}

// A FLAC file's comment holds the mask as WAVEFORMATEXTENSIBLE_CHANNEL_MASK, which
// libsndfile cannot write: it writes a comment of the same length in its place, and the
// sink puts the tag there as the header goes out.
constexpr char kFlacPlaceholder[] = "comment=channel mask, to be written here";
static_assert(sizeof kFlacPlaceholder == sizeof "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0000",
              "as long as the tag with its value");

// A CAF file's channel layout goes at the start of the free chunk libsndfile leaves
// after its description: a 'chan' chunk that names the channels by bitmap
// (kCAFChannelLayoutTag_UseChannelBitmap, the bits as in a WAV's mask), and the rest
// of the free chunk after it. libsndfile writes its header again when it closes the
// file, so the sink does it each time the header goes out.
void lay_out_caf(std::string& b, uint32_t mask) {
  size_t at = 8;
  while (at + 12 <= b.size() && b.compare(at, 4, "desc") == 0) at += 12 + get_be(b, at + 4, 8);
  if (at + 12 > b.size() || b.compare(at, 4, "free") != 0) return;
  const uint64_t room = get_be(b, at + 4, 8);
  if (room < 24 || at + 36 > b.size()) return;
  b.replace(at, 4, "chan");
  put_be(b, at + 4, 12, 8);
  put_be(b, at + 12, 0x10000, 4);
  put_be(b, at + 16, mask, 4);
  put_be(b, at + 20, 0, 4);
  b.replace(at + 24, 4, "free");
  put_be(b, at + 28, room - 24, 8);
}

// The channel mask of the renderer's layouts, as a WAV's WAVEFORMATEXTENSIBLE has it.
uint32_t channel_mask(uint32_t channels) {
  // 5.1 with side surrounds (0x600); 7.1 with back (0x30) and side ones.
  return channels == 4 ? 0x33 : channels == 6 ? 0x60f : channels == 8 ? 0x63f : 0;
}

// Tells the file's type which channel is where, in the way it has (none for 1 and 2).
void mark_channels(WavOut* w, OutputType type, uint32_t channels) {
  const uint32_t mask = channel_mask(channels);
  if (mask == 0) return;
  if (channels == 4) {
    int map[4] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                  SF_CHANNEL_MAP_REAR_RIGHT};
    sf_command(w->file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map);
  } else if (channels == 8) {
    int map[8] = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                  SF_CHANNEL_MAP_LFE,       SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                  SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    sf_command(w->file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map);
  } else {
    // The renderer's 5.1 has side, not rear, surrounds.
    int map[6] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                  SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    sf_command(w->file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map);
  }
  if (type == OutputType::flac) {
    sf_set_string(w->file, SF_STR_COMMENT, kFlacPlaceholder + 8);
    char tag[48];
    std::snprintf(tag, sizeof tag, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x%04X", unsigned(mask));
    w->sink.header = [tag = std::string(tag)](std::string& b) {
      const size_t at = b.find(kFlacPlaceholder);
      if (at != std::string::npos) b.replace(at, tag.size(), tag);
    };
  } else if (type == OutputType::caf) {
    w->sink.header = [mask](std::string& b) { lay_out_caf(b, mask); };
  }
}
}  // namespace

bool stdout_takes_wav(std::string* error) {
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0) {
    *error = "-o -: standard output is closed";
    return false;
  }
  if ((flags & O_APPEND) != 0) {
    *error =
        "-o -: standard output is opened for appending (>>); a sound file begins with its "
        "header, so it cannot follow what is there (use > instead)";
    return false;
  }
  return true;
}

bool is_stream(const std::string& path) {
  struct stat st {};
  if (path == "-") return fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode);
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

int wav_format_code(SampleFormat f, uint32_t channels, uint64_t frames) {
  return output_format_code(OutputType::wav, f, channels, frames);
}

WavOut* wav_open(const std::string& path, uint32_t rate, uint32_t channels, SampleFormat f,
                 std::string* error) {
  SoundFile o;
  o.path = path;
  o.rate = rate;
  o.channels = channels;
  o.format = f;
  return wav_open(o, error);
}

WavOut* wav_open(const SoundFile& o, std::string* error) {
  const uint32_t channels = o.channels;
  auto* w = new WavOut;
  w->path = shown(o.path);
  Sink& sink = w->sink;
  if (o.path == "-") {
    if (!stdout_takes_wav(error)) {
      delete w;
      return nullptr;
    }
    sink.fd = STDOUT_FILENO;
  } else {
    // No-clobber holds to the moment of opening: a file made meanwhile is kept too.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (o.no_clobber ? O_EXCL : 0);
    sink.fd = open(o.path.c_str(), is_stream(o.path) ? O_WRONLY | O_CLOEXEC : flags, 0666);
    sink.own_fd = true;
  }
  struct stat st {};
  if (sink.fd < 0 || fstat(sink.fd, &st) != 0) {
    *error = "cannot write " + w->path + ": " + std::strerror(errno);
    if (sink.own_fd && sink.fd >= 0) close(sink.fd);
    delete w;
    return nullptr;
  }
  sink.stream = !S_ISREG(st.st_mode);
  if (!sink.stream && o.path == "-") sink.base = std::max<off_t>(0, lseek(sink.fd, 0, SEEK_CUR));
  sink.buffer.reserve(kOutputBlockBytes + size_t{64} * 1024);

  SF_INFO info{};
  info.samplerate = static_cast<int>(o.rate);
  info.channels = static_cast<int>(channels);
  info.format = output_format_code(o.type, o.format, channels, o.frames);
  if (sink.stream && o.type != OutputType::wav) {
    *error = shown(o.path) + " is not a file: only a WAV can be written there (a " +
             output_type_name(o.type) + " file is finished by rewriting its start)";
    if (sink.own_fd) close(sink.fd);
    delete w;
    return nullptr;
  }
  w->plain = o.type == OutputType::wav && plain_wav(channels, o.format, o.frames);
  if (sink.stream || w->plain) {
    // The samples alone go through libsndfile, encoded and clipped as in a file.
    info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | (info.format & SF_FORMAT_SUBMASK);
    w->header = wav_header(o.rate, channels, o.format, o.frames, w->plain);
    w->rate = o.rate;
    w->channels = channels;
    w->format = o.format;
    w->frames = o.frames;
    if (sink.stream)
      sink.stream_left = w->header.size() + o.frames * channels * sample_bytes(o.format);
    sink_write(w->header.data(), static_cast<sf_count_t>(w->header.size()), &sink);
  }
  static SF_VIRTUAL_IO io{sink_length, sink_seek, sink_read, sink_write, sink_tell};
  w->file = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
  if (w->file == nullptr) {
    *error = "cannot write " + w->path + ": " + sf_strerror(nullptr);
    if (sink.own_fd) close(sink.fd);
    delete w;
    return nullptr;
  }
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 && o.type == OutputType::wav)
    sf_command(w->file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  // Integer formats clip at full scale instead of wrapping round; float keeps overs.
  sf_command(w->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  mark_channels(w, o.type, channels);
  return w;
}

bool wav_write(WavOut* w, const float* frames, uint32_t count, std::string* error) {
  if (sf_writef_float(w->file, frames, count) == count && w->sink.error == 0) return true;
  if (w->sink.stream && w->sink.stream_left == 0 && w->sink.error == 0)
    return true;  // past the length the header promised: nothing more belongs there
  *error = w->sink.error == EPIPE
               ? "cannot write " + w->path + ": its reader closed it"
               : "cannot write " + w->path + ": " +
                     (w->sink.error != 0 ? std::strerror(w->sink.error) : sf_strerror(w->file));
  return false;
}

bool wav_close(WavOut* w, std::string* error) {
  if (w == nullptr) return true;
  bool ok = sf_close(w->file) == 0;
  Sink& s = w->sink;
  if (ok && !s.stream && !w->header.empty()) {
    const uint64_t frame_bytes = uint64_t{w->channels} * sample_bytes(w->format);
    const uint64_t frames = (uint64_t(s.length) - w->header.size()) / frame_bytes;
    if ((frames * frame_bytes & 1) != 0) sink_write("", 1, &s);  // a chunk's pad byte
    if (frames != w->frames) {
      const std::string h = wav_header(w->rate, w->channels, w->format, frames, w->plain);
      ok = sink_seek(0, SEEK_SET, &s) == 0 &&
           sink_write(h.data(), static_cast<sf_count_t>(h.size()), &s) ==
               static_cast<sf_count_t>(h.size());
    }
  }
  ok = s.flush() && ok;
  // Standard output opened read-write (1<>) may hold an older, longer file.
  if (ok && !s.stream && ftruncate(s.fd, s.base + s.length) != 0) ok = false;
  if (s.own_fd && close(s.fd) != 0) ok = false;
  if (!ok)
    *error = "cannot finish " + w->path +
             (s.error != 0 ? std::string(": ") + std::strerror(s.error) : std::string());
  delete w;
  return ok;
}

}  // namespace render
