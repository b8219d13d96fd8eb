// The two ways to stream a DirectSound ring through the renderer, measured on a
// loopback device: one persistently mapped looping buffer (what the stand-in does)
// against a queue of small buffers fed from the ring by a pump. Counters give the
// cursor error against the frames really played and the cost per second of audio.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {
constexpr int kRate = 44100, kVoiceRate = 22050, kRingBytes = 32768, kBlock = 256;
constexpr int kChunkBytes = 2048;  // the pump's buffer size
using Bits = unsigned int;

struct Device {
  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  ALCcontext* context = nullptr;
  Device() {
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                            ALC_FLOAT_SOFT, ALC_FREQUENCY, kRate, 0};
    context = alcCreateContext(device, attrs);
    alcMakeContextCurrent(context);
  }
  ~Device() {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
  }
};

std::vector<int16_t> ring() {
  std::vector<int16_t> s(kRingBytes / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(8000 * std::sin(i * 0.2));
  return s;
}

void MappedRing(benchmark::State& state) {
  Device d;
  auto storage = reinterpret_cast<void(AL_APIENTRY*)(ALuint, ALenum, const ALvoid*, ALsizei,
                                                     ALsizei, Bits)>(
      alGetProcAddress("alBufferStorageSOFT"));
  auto map = reinterpret_cast<void*(AL_APIENTRY*)(ALuint, ALsizei, ALsizei, Bits)>(
      alGetProcAddress("alMapBufferSOFT"));
  ALuint src = 0, buf = 0;
  alGenSources(1, &src);
  alGenBuffers(1, &buf);
  const std::vector<int16_t> data = ring();
  storage(buf, AL_FORMAT_MONO16, data.data(), kRingBytes, kVoiceRate, 0x2 | 0x4);
  auto* mem = static_cast<uint8_t*>(map(buf, 0, kRingBytes, 0x2 | 0x4));
  alSourcei(src, AL_BUFFER, ALint(buf));
  alSourcei(src, AL_LOOPING, AL_TRUE);
  alSourcePlay(src);
  std::vector<float> out(kBlock * 2);
  double error = 0, frames_played = 0;
  long blocks = 0;
  for (auto _ : state) {
    alcRenderSamplesSOFT(d.device, out.data(), kBlock);
    frames_played += kBlock * double(kVoiceRate) / kRate;
    ALint offset = 0;
    alGetSourcei(src, AL_SAMPLE_OFFSET, &offset);
    // The writer touches the half behind the cursor, as the stream service does.
    std::memset(mem + ((offset * 2 + kRingBytes / 2) % kRingBytes) / 4 * 4, 0, 4);
    error = std::max(error, std::fabs(std::fmod(frames_played, kRingBytes / 2.0) - offset));
    ++blocks;
  }
  state.counters["cursor_error_frames"] = error;
  state.counters["audio_s_per_s"] =
      benchmark::Counter(double(blocks) * kBlock / kRate, benchmark::Counter::kIsRate);
  alSourceStop(src);
  alDeleteSources(1, &src);
  alDeleteBuffers(1, &buf);
}
BENCHMARK(MappedRing)->Iterations(20000);

void QueuePump(benchmark::State& state) {
  Device d;
  ALuint src = 0;
  alGenSources(1, &src);
  constexpr int kQueued = 8;
  ALuint bufs[kQueued];
  alGenBuffers(kQueued, bufs);
  const std::vector<int16_t> data = ring();
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  int next = 0;  // ring offset of the next chunk to queue
  for (ALuint b : bufs) {
    alBufferData(b, AL_FORMAT_MONO16, bytes + next, kChunkBytes, kVoiceRate);
    next = (next + kChunkBytes) % kRingBytes;
  }
  alSourceQueueBuffers(src, kQueued, bufs);
  alSourcePlay(src);
  int oldest = 0;  // ring offset of the oldest queued chunk
  std::vector<float> out(kBlock * 2);
  double error = 0, frames_played = 0;
  long blocks = 0, starved = 0;
  for (auto _ : state) {
    alcRenderSamplesSOFT(d.device, out.data(), kBlock);
    frames_played += kBlock * double(kVoiceRate) / kRate;
    // The pump: unqueue what has played, copy the next chunk of the ring, queue it.
    ALint done = 0;
    alGetSourcei(src, AL_BUFFERS_PROCESSED, &done);
    while (done-- > 0) {
      ALuint b = 0;
      alSourceUnqueueBuffers(src, 1, &b);
      alBufferData(b, AL_FORMAT_MONO16, bytes + next, kChunkBytes, kVoiceRate);
      alSourceQueueBuffers(src, 1, &b);
      next = (next + kChunkBytes) % kRingBytes;
      oldest = (oldest + kChunkBytes) % kRingBytes;
    }
    ALint state_now = 0, offset = 0;
    alGetSourcei(src, AL_SAMPLE_OFFSET, &offset);
    alGetSourcei(src, AL_SOURCE_STATE, &state_now);
    if (state_now != AL_PLAYING) ++starved;
    const double cursor = (oldest / 2 + offset) % (kRingBytes / 2);
    error = std::max(error, std::fabs(std::fmod(frames_played, kRingBytes / 2.0) - cursor));
    ++blocks;
  }
  state.counters["cursor_error_frames"] = error;
  state.counters["starved_blocks"] = double(starved);
  state.counters["audio_s_per_s"] =
      benchmark::Counter(double(blocks) * kBlock / kRate, benchmark::Counter::kIsRate);
  alSourceStop(src);
  alDeleteSources(1, &src);
  alDeleteBuffers(kQueued, bufs);
}
BENCHMARK(QueuePump)->Iterations(20000);
}  // namespace

BENCHMARK_MAIN();
