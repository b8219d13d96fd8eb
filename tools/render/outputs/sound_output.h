// The render's sound file: its type and sample format, the writer, and the header a
// pipe gets ahead of the samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace render {

enum class SampleFormat { pcm16, pcm24, float32 };
enum class OutputType { wav, rf64, w64, flac, aiff, caf };

// A sound file to write: where, of which type, and what it holds.
struct SoundFile {
  std::string path = "demo.wav";  // "-": standard output
  OutputType type = OutputType::wav;
  SampleFormat format = SampleFormat::pcm16;
  uint32_t rate = 44100;
  uint32_t channels = 2;
  uint64_t frames = 0;      // the render's length, for a header written ahead (a pipe)
  bool no_clobber = false;  // a file made meanwhile is kept, not replaced
};

// --- output_type.cpp ---
// The type --type names, else the output's extension (wav without one, and for "-");
// empty optional with `error` listing the known types.
std::optional<OutputType> output_type(const std::string& path, const std::string& type,
                                      std::string* error);
const char* output_type_name(OutputType t);
bool output_holds(OutputType t, SampleFormat f, std::string* error);  // FLAC: no float
// A WAV of `frames` frames (0: not known) is plain PCM, as readers of WAV expect it: 1 or
// 2 channels of integer samples below 4 GB; else it is WAVE_FORMAT_EXTENSIBLE with the
// channel mask, and RF64 beyond 4 GB.
bool plain_wav(uint32_t channels, SampleFormat f, uint64_t frames);
int output_format_code(OutputType t, SampleFormat f, uint32_t channels,
                       uint64_t frames);  // libsndfile's

// --- sound_output.cpp ---
// The sound file writer: WAV (RF64 beyond 4 GB), RF64, W64, FLAC, AIFF or CAF, 16-bit,
// 24-bit or float samples, written in blocks of at least kOutputBlockBytes; quad and
// 5.1 carry their channel mask where the type has a place for it (WAV, RF64, FLAC,
// CAF). "-" is standard output; what cannot seek (a pipe, /dev/null) gets a WAV whose
// header, from `SoundFile::frames`, comes first.
inline constexpr size_t kOutputBlockBytes = size_t{64} * 1024;
struct WavOut;
WavOut* wav_open(const SoundFile& f, std::string* error);
WavOut* wav_open(const std::string& path, uint32_t rate, uint32_t channels, SampleFormat f,
                 std::string* error);  // a WAV of unknown length
bool wav_write(WavOut* w, const float* frames, uint32_t count, std::string* error);
bool wav_close(WavOut* w, std::string* error);  // frees `w`
bool stdout_takes_wav(std::string* error);      // "-" can be written (not >>)
bool is_stream(const std::string& path);        // "-" or a path that cannot seek
// The libsndfile format asked for a WAV.
int wav_format_code(SampleFormat f, uint32_t channels, uint64_t frames);

// --- pipe_output.cpp ---
// The header of a WAV of `frames` frames, as a stream gets it ahead of its samples.
std::string wav_stream_header(uint32_t rate, uint32_t channels, SampleFormat f, uint64_t frames);
// The same, plain PCM or not as `plain` says (a file's header written again at its end
// keeps the form it began with).
std::string wav_header(uint32_t rate, uint32_t channels, SampleFormat f, uint64_t frames,
                       bool plain);
uint32_t sample_bytes(SampleFormat f);

}  // namespace render
