// The render's WAV file. It is opened as RF64 with auto-downgrade, so libsndfile
// keeps it a plain WAV (with room reserved for the RF64 header) while it stays under
// 4 GB and turns it into RF64 beyond. Quad and 5.1 carry their channel mask.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/render/scene.h"

namespace render {

struct WavOut {
  SNDFILE* file = nullptr;
  std::string path;
};

// The header is finished last, at the start of the file: a pipe cannot take that.
bool stdout_takes_wav(std::string* error) {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) return true;
  *error =
      "-o -: standard output is not a file; a WAV header is completed after the "
      "audio, which a pipe or terminal cannot take (redirect it: > out.wav)";
  return false;
}

int wav_format_code(SampleFormat f) {
  switch (f) {
    case SampleFormat::pcm24: return SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
    case SampleFormat::float32: return SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    default: return SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  }
}

WavOut* wav_open(const std::string& path, uint32_t rate, uint32_t channels, SampleFormat f,
                 std::string* error) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(channels);
  info.format = wav_format_code(f);
  SNDFILE* file = nullptr;
  const bool to_stdout = path == "-";
  if (to_stdout) {
    // The header is finished last, at the start of the file: a pipe cannot take that.
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
      *error =
          "-o -: standard output is not a file; a WAV header is completed after the "
          "audio, which a pipe or terminal cannot take (redirect: > out.wav)";
      return nullptr;
    }
    file = sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE);
  } else {
    file = sf_open(path.c_str(), SFM_WRITE, &info);
  }
  if (file == nullptr) {
    *error = "cannot write " + (to_stdout ? std::string("standard output") : path) + ": " +
             sf_strerror(nullptr);
    return nullptr;
  }
  sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  // Integer formats clip at full scale instead of wrapping round; float keeps overs.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  if (channels == 4) {
    int map[4] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                  SF_CHANNEL_MAP_REAR_RIGHT};
    sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map);
  } else if (channels == 6) {
    // The renderer's 5.1 has side, not rear, surrounds.
    int map[6] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                  SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map);
  }
  return new WavOut{file, to_stdout ? "standard output" : path};
}

bool wav_write(WavOut* w, const float* frames, uint32_t count, std::string* error) {
  if (sf_writef_float(w->file, frames, count) == count) return true;
  *error = "cannot write " + w->path + ": " + sf_strerror(w->file);
  return false;
}

bool wav_close(WavOut* w, std::string* error) {
  if (w == nullptr) return true;
  const bool ok = sf_close(w->file) == 0;
  if (!ok) *error = "cannot finish " + w->path;
  delete w;
  return ok;
}

}  // namespace render
