// Replay of a recorded session: every recorded call made again through the provider
// on the offline host's virtual clock, each at its recorded time, the end-of-sample
// callbacks taken from the replayed provider, and the output written as any render's.
#include "tools/render/replay/replay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "host/client.h"
#include "host/offline.h"
#include "host/provider_api.h"
#include "tools/render/cli/command_line.h"
#include "tools/render/cli/interrupt.h"
#include "tools/render/cli/progress.h"
#include "tools/render/plot/plot.h"
#include "trace/reader.h"

namespace render {
namespace {
using trace::Entry;
using trace::Record;
using trace::RecordType;
using Handle = tol32::Sample;
using Object = tol32::Object;

constexpr int kFailed = kRenderFailed;
constexpr double kBlockS = 0.01;  // rendered in the render tool's own steps
constexpr double kCallbackToleranceS = 0.25;

struct ReplayedCallbacks {
  std::mutex m;
  std::vector<std::pair<double, uint64_t>> seen;  // time (s), client value
};
ReplayedCallbacks g_replayed;

void KEV_CALL on_replayed_end(uintptr_t client) {
  const double t = static_cast<double>(NUV_offline_time_us()) / 1e6;
  const std::lock_guard<std::mutex> hold(g_replayed.m);
  g_replayed.seen.emplace_back(t, uint64_t{client});
}

uint32_t channels_of(Speakers s) {
  return s == Speakers::quad ? 4 : s == Speakers::surround ? 6 : 2;
}
int32_t speaker_type_of(Speakers s) {
  switch (s) {
    case Speakers::headphones: return 1;
    case Speakers::surround: return 2;
    case Speakers::quad: return 3;
    default: return 0;
  }
}
Speakers speakers_of_type(int32_t t) {
  switch (t) {
    case 1: return Speakers::headphones;
    case 2: return Speakers::surround;
    case 3: return Speakers::quad;
    default: return Speakers::stereo;
  }
}

// Makes the recorded calls again. Handles are mapped from the recorded numbers to
// what the replayed provider hands out.
class Replayer {
 public:
  Replayer(const tol32::Api3D& api, const trace::Trace& t, std::optional<int32_t> speaker_type)
      : api_(api), trace_(t), speaker_type_(speaker_type) {}

  void call(const Record& r, double t_s);
  bool active() const { return active_; }
  int started() const { return started_; }
  size_t differing() const { return differing_; }
  const std::vector<std::string>& notes() const { return notes_; }
  // Places set per voice and for the listener, for the plot.
  std::map<uint32_t, std::vector<std::pair<double, Vec>>> places;
  std::map<uint32_t, std::pair<int, uint32_t>> formats;  // bits, rate per voice

 private:
  Handle voice(uint32_t n) {
    if (n == trace::kNoHandle) return nullptr;
    auto it = voices_.find(n);
    if (it != voices_.end()) return it->second;
    if (n >= 1 && n <= 16)
      note("a call names voice " + std::to_string(n - 1) +
           ", which the session never allocated: replayed as no voice");
    return reinterpret_cast<Handle>(foreign_voice_);
  }
  Object* object(uint32_t n) {
    if (n == trace::kNoHandle) return nullptr;
    if (n == trace::kListenerHandle) return listener_ != nullptr ? listener_ : &words_[0];
    if (n >= 1 && n <= 16) return tol32::as_object(voice(n));
    return &words_[1];
  }
  void note(const std::string& s) {
    if (std::find(notes_.begin(), notes_.end(), s) == notes_.end()) notes_.push_back(s);
  }
  const uint8_t* data_for(uint64_t hash, uint32_t length) {
    auto it = trace_.samples.find(hash);
    if (it != trace_.samples.end() && it->second.length == length)
      return trace_.sample_data(it->second);
    if (hash != 0)
      note("sample data of " + std::to_string(length) +
           " bytes is missing from the trace: replayed as silence");
    zeros_.emplace_back(length, uint8_t{0});
    return zeros_.back().data();
  }
  void check(const Record& r, uint32_t got) {
    if (r.has_result && got != r.result) ++differing_;
  }

  const tol32::Api3D& api_;
  const trace::Trace& trace_;
  std::optional<int32_t> speaker_type_;
  std::map<uint32_t, Handle> voices_;
  Object* listener_ = nullptr;
  Object words_[2] = {1, 0xFFFFFFFFu};                // a listener word, a word naming nothing
  alignas(16) unsigned char foreign_voice_[16] = {};  // no pool record
  std::vector<std::vector<uint8_t>> zeros_;
  std::vector<std::string> notes_;
  size_t differing_ = 0;
  bool active_ = false;
  int started_ = 0;
};

template <class T>
uint32_t word(T v) {
  uint32_t w = 0;
  std::memcpy(&w, &v, 4);
  return w;
}

void Replayer::call(const Record& r, double t_s) {
  const uint32_t* a = r.args;
  auto i = [&](int k) { return static_cast<int32_t>(a[k]); };
  auto f = [&](int k) { return trace::word_float(a[k]); };
  float o[6] = {};
  int32_t oi = 0;
  auto out = [&](int k, int slot) { return a[k] != 0 ? &o[slot] : nullptr; };
  const tol32::Api3D& api = api_;
  switch (static_cast<Entry>(r.entry)) {
    case Entry::query_attribute: api.query_attribute(i(0)); break;
    case Entry::startup: {
      const int32_t got = api.startup();
      if (got == 0) ++started_;
      check(r, word(got));
      break;
    }
    case Entry::error: api.error(); break;
    case Entry::shutdown: {
      const int32_t got = api.shutdown();
      if (got == 0) --started_;
      check(r, word(got));
      break;
    }
    case Entry::set_provider_preference: api.set_provider_preference(a[0], i(1)); break;
    case Entry::activate: {
      const int32_t got = api.activate(i(0));
      check(r, word(got));
      if (got == 0) active_ = i(0) != 0;
      if (got == 0 && active_ && speaker_type_) api.set_speaker_type(*speaker_type_);
      break;
    }
    case Entry::allocate: {
      const Handle h = api.allocate();
      if (h != nullptr && r.result != trace::kNoHandle) voices_[r.result] = h;
      if ((h == nullptr) != (r.result == trace::kNoHandle)) ++differing_;
      break;
    }
    case Entry::release: api.release(voice(a[0])); break;
    case Entry::start: api.start(voice(a[0])); break;
    case Entry::stop: api.stop(voice(a[0])); break;
    case Entry::resume: api.resume(voice(a[0])); break;
    case Entry::end: api.end(voice(a[0])); break;
    case Entry::set_data: {
      SampleInfo info{i(2), nullptr, a[3], a[4], i(5), i(6)};
      const uint64_t hash = a[7] | uint64_t{a[8]} << 32;
      if (a[1] != 0) info.data = data_for(hash, info.length);
      check(r, word(api.set_data(voice(a[0]), a[1] != 0 ? &info : nullptr)));
      if (a[1] != 0) formats[a[0]] = {info.bits, info.rate};
      break;
    }
    case Entry::set_volume: api.set_volume(voice(a[0]), i(1)); break;
    case Entry::set_playback_rate: api.set_playback_rate(voice(a[0]), a[1]); break;
    case Entry::set_offset: api.set_offset(voice(a[0]), a[1]); break;
    case Entry::set_loop_count: api.set_loop_count(voice(a[0]), i(1)); break;
    case Entry::set_loop_block: api.set_loop_block(voice(a[0]), i(1), i(2)); break;
    case Entry::status: check(r, api.status(voice(a[0]))); break;
    case Entry::volume: check(r, word(api.volume(voice(a[0])))); break;
    case Entry::playback_rate: check(r, api.playback_rate(voice(a[0]))); break;
    case Entry::offset: check(r, api.offset(voice(a[0]))); break;
    case Entry::length: check(r, api.length(voice(a[0]))); break;
    case Entry::loop_count: check(r, word(api.loop_count(voice(a[0])))); break;
    case Entry::set_distances: api.set_distances(voice(a[0]), f(1), f(2)); break;
    case Entry::distances: api.distances(voice(a[0]), out(1, 0), out(2, 1)); break;
    case Entry::active_count: check(r, word(api.active_count())); break;
    case Entry::open_listener: listener_ = api.open_listener(); break;
    case Entry::close_listener: api.close_listener(object(a[0])); break;
    case Entry::open_object: api.open_object(); break;
    case Entry::close_object: api.close_object(object(a[0])); break;
    case Entry::set_position:
      api.set_position(object(a[0]), f(1), f(2), f(3));
      places[a[0]].emplace_back(t_s, Vec{f(1), f(2), f(3)});
      break;
    case Entry::set_velocity: api.set_velocity(object(a[0]), f(1), f(2), f(3), f(4)); break;
    case Entry::set_velocity_vector: api.set_velocity_vector(object(a[0]), f(1), f(2), f(3)); break;
    case Entry::set_orientation:
      api.set_orientation(object(a[0]), f(1), f(2), f(3), f(4), f(5), f(6));
      break;
    case Entry::position: api.position(object(a[0]), out(1, 0), out(2, 1), out(3, 2)); break;
    case Entry::velocity: api.velocity(object(a[0]), out(1, 0), out(2, 1), out(3, 2)); break;
    case Entry::orientation:
      api.orientation(object(a[0]), out(1, 0), out(2, 1), out(3, 2), out(4, 3), out(5, 4),
                      out(6, 5));
      break;
    case Entry::update_position: api.update_position(object(a[0]), f(1)); break;
    case Entry::auto_update_position: api.auto_update_position(object(a[0]), i(1)); break;
    case Entry::set_eos: {
      const uint64_t client = a[0] | uint64_t{a[1]} << 32;
      api.set_eos(static_cast<uintptr_t>(client), voice(a[2]),
                  a[3] != 0 ? on_replayed_end : nullptr);
      break;
    }
    case Entry::sample_query_attribute:
      check(r, word(api.sample_query_attribute(voice(a[0]), i(1))));
      break;
    case Entry::set_sample_preference:
      check(r, word(api.set_sample_preference(voice(a[0]), a[1], i(2))));
      break;
    case Entry::set_speaker_type: api.set_speaker_type(speaker_type_.value_or(i(0))); break;
    case Entry::speaker_type: api.speaker_type(); break;
    case Entry::set_obstruction: api.set_obstruction(voice(a[0]), f(1)); break;
    case Entry::obstruction: check(r, word(api.obstruction(voice(a[0])))); break;
    case Entry::set_occlusion: api.set_occlusion(voice(a[0]), f(1)); break;
    case Entry::occlusion: check(r, word(api.occlusion(voice(a[0])))); break;
    case Entry::set_cone: api.set_cone(voice(a[0]), f(1), f(2), i(3)); break;
    case Entry::cone: api.cone(voice(a[0]), out(1, 0), out(2, 1), a[3] != 0 ? &oi : nullptr); break;
  }
}

std::string voice_name(uint32_t pool_voice) { return "voice " + std::to_string(pool_voice); }

// The scene the plot draws: one voice per pool voice placed, on the places it was set.
Scene plotted_scene(const Replayer& rp, double duration_s) {
  Scene s;
  s.duration_s = std::max(duration_s, 0.01);
  for (const auto& [n, keys] : rp.places) {
    Path p;
    p.kind = Path::points;
    for (const auto& k : keys)
      if (p.keys.empty() || k.first > p.keys.back().first) p.keys.push_back(k);
    if (n == trace::kListenerHandle) {
      s.listener.path = p;
      continue;
    }
    if (n < 1 || n > 16) continue;
    Voice v;
    v.name = voice_name(n - 1);
    v.path = p;
    if (auto it = rp.formats.find(n); it != rp.formats.end()) {
      v.bits = it->second.first;
      v.rate = it->second.second;
    }
    s.voices.push_back(std::move(v));
  }
  return s;
}

int print_info(const trace::Trace& t, const std::string& path) {
  const trace::Summary s = trace::summarise(t);
  std::printf("trace: %s (format %u.%u, recorded by a %u-bit provider, %s)\n", path.c_str(),
              t.major, t.minor, t.pointer_bits,
              (t.flags & trace::kVirtualClock) != 0
                  ? ("offline clock, " + std::to_string(t.rate) + " Hz, " +
                     std::to_string(t.channels) + " channels")
                        .c_str()
                  : "live clock");
  std::printf("duration: %.3f s\n", s.duration_s);
  std::printf("records: %zu (%zu calls, %zu callbacks) from %zu threads\n", s.records, s.calls,
              s.callbacks, s.threads);
  std::printf("activations: %d, deactivations: %d%s\n", s.activations, s.deactivations,
              s.unloaded ? ", unloaded" : "");
  std::printf("voices used: %zu", s.voices.size());
  for (size_t k = 0; k < s.voices.size(); ++k)
    std::printf("%s%u", k == 0 ? " (" : " ", s.voices[k]);
  std::printf("%s\nsamples: %zu, %llu bytes\n", s.voices.empty() ? "" : ")", s.samples,
              static_cast<unsigned long long>(s.sample_bytes));
  std::printf("errors the provider reported: %s", s.errors.empty() ? "none" : "");
  for (const auto& [name, n] : s.errors) std::printf(" %s %zu", name.c_str(), n);
  std::printf("\nrecords lost: %llu\n", static_cast<unsigned long long>(s.lost));
  std::printf("calls per entry:\n");
  for (const auto& [name, n] : s.calls_per_entry) std::printf("  %-34s %zu\n", name.c_str(), n);
  return 0;
}

std::string with_extension(const std::string& path, const char* ext) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return path.substr(0, dot) + ext;
  return path + ext;
}

struct Matched {
  size_t found = 0;
  double worst_s = 0;
};
// Every recorded callback looked for among the replayed ones: the same client value,
// the nearest time not yet taken, within the tolerance.
Matched match_callbacks(const std::vector<std::pair<double, uint64_t>>& recorded,
                        const std::vector<std::pair<double, uint64_t>>& replayed) {
  Matched m;
  std::vector<bool> taken(replayed.size(), false);
  for (const auto& [t, client] : recorded) {
    size_t best = replayed.size();
    for (size_t k = 0; k < replayed.size(); ++k)
      if (!taken[k] && replayed[k].second == client &&
          std::fabs(replayed[k].first - t) <= kCallbackToleranceS &&
          (best == replayed.size() ||
           std::fabs(replayed[k].first - t) < std::fabs(replayed[best].first - t)))
        best = k;
    if (best == replayed.size()) continue;
    taken[best] = true;
    ++m.found;
    m.worst_s = std::max(m.worst_s, std::fabs(replayed[best].first - t));
  }
  return m;
}
}  // namespace

int replay_main(const ReplayRequest& q) {
  trace::Trace t;
  std::string error;
  if (!trace::read_trace_file(q.trace, &t, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kBadInput;
  }
  for (const std::string& w : t.warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  if (q.info) return print_info(t, q.trace);
  if (t.records.empty()) {
    std::fprintf(stderr, "error: %s: the trace holds no calls to replay\n", q.trace.c_str());
    return kBadInput;
  }

  std::optional<int32_t> session_type;
  for (const Record& r : t.records)
    if (r.type == RecordType::call && r.entry == uint8_t(Entry::set_speaker_type))
      session_type = static_cast<int32_t>(r.args[0]);
  const Speakers speakers = q.speakers ? *q.speakers : speakers_of_type(session_type.value_or(0));
  const uint32_t channels = channels_of(speakers);
  const uint32_t rate = q.rate != 0 ? q.rate : t.rate != 0 ? t.rate : 44100;
  const std::string& output = q.o.output;
  const std::string& png = q.o.png;
  Options o = q.o;
  o.rate = rate;
  // The length is known before the render, for a header written ahead (a pipe).
  {
    const uint64_t t0 = t.records.front().time_us;
    uint64_t last_us = 0;
    for (const Record& r : t.records) {
      last_us = std::max(last_us, r.time_us >= t0 ? r.time_us - t0 : 0);
      if (r.type == RecordType::unload) break;
    }
    o.frames = (last_us * rate + 999999) / 1000000;
  }

  if (NUV_offline_open(rate, channels) != 1) {
    std::fprintf(stderr, "error: %s\n", tol32::last_error().c_str());
    return kFailed;
  }
  int status = 0;
  Levels levels;
  double rendered_s = 0;
  Replayer* kept = nullptr;
  Matched matched;
  std::vector<std::pair<double, uint64_t>> recorded_callbacks;
  size_t replayed_calls = 0;
  {
    tol32::Provider provider(o.provider);
    if (!provider) {
      std::fprintf(stderr, "error: cannot load the provider %s: %s\n", o.provider.c_str(),
                   provider.error().c_str());
      return kFailed;
    }
    const tol32::Api3D api(provider);
    WavOut* wav = wav_open(sound_file_of(o, channels), &error);
    if (wav == nullptr) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      return kFailed;
    }
    Loudness* loudness = o.loudness ? loudness_begin(channels, rate) : nullptr;
    levels_begin(levels, channels, rate);
    auto* rp = new Replayer(
        api, t, q.speakers ? std::optional<int32_t>(speaker_type_of(speakers)) : std::nullopt);
    kept = rp;
    {
      const std::lock_guard<std::mutex> hold(g_replayed.m);
      g_replayed.seen.clear();
    }
    // The session began at an activation; the application had started the provider
    // before it, unless the trace says so itself.
    const Record& first = t.records.front();
    const bool own_startup =
        !(first.type == RecordType::call && first.entry == uint8_t(Entry::startup));
    if (own_startup) api.startup();

    const auto block = static_cast<uint64_t>(std::max(1l, std::lround(rate * kBlockS)));
    std::vector<float> buffer(block * channels);
    uint64_t done = 0;
    bool failed = false;
    auto render_to = [&](uint64_t frame) {
      while (done < frame && !failed && interrupt_signal() == 0) {
        const uint64_t until = std::min(frame, (done / block + 1) * block);
        const auto n = static_cast<uint32_t>(until - done);
        if (NUV_offline_render(buffer.data(), n) != n) {
          error = "the offline output stopped rendering";
          failed = true;
          break;
        }
        levels_add(levels, buffer.data(), n);
        loudness_add(loudness, buffer.data(), n);
        if (!wav_write(wav, buffer.data(), n, &error)) failed = true;
        done = until;
        if (!o.quiet && done % (block * 10) == 0) progress(double(done) / rate, 0, false);
      }
    };
    const uint64_t t0 = first.time_us;
    uint64_t at_us = 0;
    for (const Record& r : t.records) {
      at_us = std::max(at_us, r.time_us >= t0 ? r.time_us - t0 : 0);
      render_to((at_us * rate + 999999) / 1000000);
      if (failed || interrupt_signal() != 0) break;
      const double at_s = double(at_us) / 1e6;
      if (r.type == RecordType::call) {
        rp->call(r, at_s);
        ++replayed_calls;
      } else if (r.type == RecordType::callback) {
        recorded_callbacks.emplace_back(at_s, r.value);
      } else if (r.type == RecordType::unload) {
        break;
      }
    }
    // A session cut short (a crash, a damaged tail) ends as an unload would end it.
    if (rp->active()) api.activate(0);
    for (int n = (own_startup ? 1 : 0) + rp->started(); n > 0; --n) api.shutdown();
    rendered_s = double(done) / rate;
    if (!o.quiet) progress_done();
    levels_end(levels);
    loudness_end(loudness, levels);
    std::string close_error;
    if (!wav_close(wav, &close_error) && !failed) {
      error = close_error;
      failed = true;
    }
    if (failed) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      status = kFailed;
    }
  }
  NUV_digital_handle_release(nullptr);  // the provider is gone: the device may go too
  std::vector<std::pair<double, uint64_t>> replayed;
  {
    const std::lock_guard<std::mutex> hold(g_replayed.m);
    replayed = g_replayed.seen;
  }
  for (const auto& [ts, client] : replayed)
    levels.callbacks.emplace_back(ts, "client " + std::to_string(client));
  matched = match_callbacks(recorded_callbacks, replayed);
  std::FILE* out = output == "-" ? stderr : stdout;  // the WAV may be on stdout
  for (const std::string& n : kept->notes()) std::fprintf(stderr, "note: %s\n", n.c_str());
  std::fprintf(out, "replayed %zu calls of %s over %.3f s (%s, %u Hz)\n", replayed_calls,
               q.trace.c_str(), rendered_s, speakers_name(speakers), rate);
  std::fprintf(out, "results that differ from the recording: %zu\n", kept->differing());
  std::fprintf(out,
               "callbacks: %zu recorded, %zu replayed, %zu of the recorded found in the replay "
               "(within %.0f ms: largest difference %.1f ms)\n",
               recorded_callbacks.size(), replayed.size(), matched.found,
               kCallbackToleranceS * 1000, matched.worst_s * 1000);
  for (uint32_t c = 0; c < levels.channels; ++c) {
    const double rms = levels.frames ? std::sqrt(levels.sum_squares[c] / double(levels.frames)) : 0;
    std::fprintf(out, "channel %u: peak %.4f  RMS %.4f\n", c, levels.peak[c], rms);
  }
  if (levels.has_loudness) std::fprintf(out, "integrated loudness: %.1f LUFS\n", levels.lufs);
  if (status == 0 && !png.empty()) {
    const Scene shown = plotted_scene(*kept, rendered_s);
    if (!write_plot(png, shown, shown.duration_s, levels, "replay of " + q.trace, &error)) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      status = kFailed;
    }
  }
  delete kept;
  if (status == 0)
    for (const std::string& r : q.replaced) std::fprintf(out, "replaced %s\n", r.c_str());
  if (status == 0)
    std::fprintf(out, "wrote %s%s\n", output.c_str(), png.empty() ? "" : (" and " + png).c_str());
  if (status == 0 && interrupt_signal() != 0) return 128 + interrupt_signal();
  return status;
}

int replay_command(const CommandLine& c) {
  if (c.replay.empty()) return bad("--info goes with --replay FILE");
  if (!c.files.empty() || !c.paths.empty() || c.o.realtime)
    return bad("--replay renders the recorded session alone, to a file");
  ReplayRequest q;
  q.trace = c.replay;
  q.info = c.info;
  q.o = c.o;
  std::string error;
  if (!c.rate_text.empty() && !parse_rate(c.rate_text, &q.rate, &error)) return bad(error);
  if (!parse_speakers(c.speakers_text, &q.speakers, &error)) return bad(error);
  if (!parse_format(c.format_text, &q.o.format, &error)) return bad(error);
  if (!q.info &&
      !prepare_outputs(c, with_extension(c.replay, ".wav"), {c.replay}, &q.o, &q.replaced, &error))
    return bad(error);
  interrupt_install();
  return replay_main(q);
}

}  // namespace render
