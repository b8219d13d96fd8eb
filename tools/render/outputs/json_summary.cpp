// The JSON summaries: a render's figures and a recorded session's.
#include "tools/render/outputs/json_summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "tools/render/outputs/json.h"

namespace render {
namespace {
double db(double v) { return v > 0 ? 20 * std::log10(v) : -HUGE_VAL; }

const char* format_name(SampleFormat f) {
  return f == SampleFormat::pcm24 ? "pcm24" : f == SampleFormat::float32 ? "float" : "pcm16";
}

const char* speakers_id(Speakers s) {
  switch (s) {
    case Speakers::headphones: return "headphones";
    case Speakers::quad: return "quad";
    case Speakers::surround: return "surround";
    case Speakers::surround71: return "7.1";
    default: return "stereo";
  }
}

void tool(Json& j, const Versions& v) {
  j.field("tool", "kev3d-render").field("version", v.tool).field("provider", v.provider);
  j.field("openal", v.openal).name("openal_settings").open_array();
  for (const std::string& s : v.openal_config) j.value(s);
  j.close_array();
}

void strings(Json& j, std::string_view name, const std::vector<std::string>& list) {
  j.name(name).open_array();
  for (const std::string& s : list) j.value(s);
  j.close_array();
}

void trace_facts(Json& j, const ReplayFacts& f) {
  const trace::Summary& s = f.summary;
  j.field("file", f.trace)
      .field("format", std::to_string(f.major) + "." + std::to_string(f.minor))
      .field("recorded_by_bits", f.pointer_bits)
      .field("clock", f.offline_clock ? "offline" : "live");
  if (f.offline_clock) j.field("rate", f.rate).field("channels", f.channels);
  j.field("duration_s", s.duration_s)
      .field("records", uint64_t{s.records})
      .field("calls", uint64_t{s.calls})
      .field("callbacks", uint64_t{s.callbacks})
      .field("threads", uint64_t{s.threads})
      .field("activations", s.activations)
      .field("deactivations", s.deactivations)
      .field("unloaded", s.unloaded);
  j.name("voices_used").open_array();
  for (const uint32_t v : s.voices) j.value(v);
  j.close_array();
  j.field("samples", uint64_t{s.samples}).field("sample_bytes", s.sample_bytes);
  j.name("errors").open_object();
  for (const auto& [entry, n] : s.errors) j.field(entry, uint64_t{n});
  j.close_object();
  j.field("records_lost", s.lost);
  j.name("calls_per_entry").open_object();
  for (const auto& [entry, n] : s.calls_per_entry) j.field(entry, uint64_t{n});
  j.close_object();
  strings(j, "warnings", f.warnings);
}
}  // namespace

std::string json_summary(const SessionRecord& r, const Levels& l, const Versions& v, double cpu_s,
                         const WrittenOutputs& o) {
  Json j;
  j.open_object();
  tool(j, v);
  j.name("source").open_object().field("kind", source_kind_name(r.source));
  if (!r.source_name.empty()) j.field("name", r.source_name);
  j.close_object();
  if (r.replay) {
    const ReplayFacts& f = *r.replay;
    j.name("replay").open_object();
    trace_facts(j, f);
    j.field("replayed_calls", uint64_t{f.calls})
        .field("results_differing", uint64_t{f.differing})
        .field("callbacks_recorded", uint64_t{f.recorded_callbacks})
        .field("callbacks_replayed", uint64_t{f.replayed_callbacks})
        .field("callbacks_matched", uint64_t{f.matched_callbacks})
        .field("callback_tolerance_ms", f.callback_tolerance_s * 1000)
        .field("largest_callback_difference_ms", f.worst_callback_s * 1000);
    strings(j, "notes", f.notes);
    j.close_object();
  }
  j.name("render").open_object();
  j.field("mode", r.realtime ? "real time" : "offline")
      .field("speakers", speakers_id(r.speakers))
      .field("channels", r.channels)
      .field("rate", r.rate)
      .field("hrtf", r.hrtf);
  if (r.hrtf)
    j.field("hrtf_data_set", r.hrtf_set);
  else
    j.name("hrtf_data_set").null();
  if (!r.hrtf_asked.empty())
    j.field("hrtf_asked", r.hrtf_asked);
  else
    j.name("hrtf_asked").null();
  if (!r.hrtf && !r.hrtf_failure.empty())
    j.field("hrtf_off", r.hrtf_failure);
  else
    j.name("hrtf_off").null();
  if (r.part())
    j.name("part")
        .open_object()
        .field("from_s", r.from_s)
        .field("to_s", r.duration_s)
        .field("of_s", r.whole_s)
        .close_object();
  else
    j.name("part").null();
  j.field("duration_s", r.duration_s - r.from_s)
      .field("rendered_s", r.heard_s())
      .field("interrupted", r.interrupted)
      .field("cpu_s", cpu_s);
  j.field("frames", l.frames);
  j.close_object();
  if (r.device) {
    const DevicePlayed& d = *r.device;
    j.name("device").open_object();
    j.field("name", d.name)
        .field("description", d.description)
        .field("channel_map", d.map)
        .field("channels", d.channels)
        .field("rate", d.rate);
    if (d.latency_asked_ms != 0)
      j.field("latency_asked_ms", d.latency_asked_ms);
    else
      j.name("latency_asked_ms").null();
    j.field("latency_ms", d.latency_ms).field("underruns", d.underruns);
    if (!d.head_tracking.empty())
      j.name("head_tracking")
          .open_object()
          .field("source", d.head_tracking)
          .field("poses", d.head_poses)
          .field("malformed", d.head_malformed)
          .close_object();
    j.close_object();
  }

  j.name("voices").open_array();
  for (size_t i = 0; i < r.told.voices.size(); ++i) {
    const Voice& voice = r.told.voices[i];
    const Played p = i < r.played.size() ? r.played[i] : Played{};
    j.open_object().field("name", voice.name);
    if (!voice.file.empty()) j.field("file", voice.file);
    if (voice.line > 0) j.field("line", voice.line);
    j.field("heard", p.heard());
    if (p.heard())
      j.field("start_s", p.from_s).field("end_s", p.to_s);
    else
      j.field("start_s", voice.path.start_s).name("end_s").null();
    j.field("rate", voice.rate).field("bits", voice.bits).field("loops", int64_t{voice.loops});
    j.field("silent", voice.silent);
    j.close_object();
  }
  j.close_array();
  strings(j, "solo", r.solo);
  strings(j, "muted", r.muted);
  j.name("stems").open_array();
  for (const SessionRecord::Stem& s : r.stems) {
    j.open_object().field("voice", uint64_t{s.voice});
    if (s.voice < r.told.voices.size()) j.field("name", r.told.voices[s.voice].name);
    j.field("file", s.file).name("peak_dbfs").open_array();
    for (const double p : s.peak) j.value(db(p));
    j.close_array().close_object();
  }
  j.close_array();
  j.name("callbacks").open_array();
  for (const CallbackSeen& c : r.callbacks) {
    j.open_object().field("time_s", c.t_s).field("name", c.name);
    if (c.voice != kNoVoice)
      j.field("voice", uint64_t{c.voice});
    else
      j.name("voice").null();
    j.close_object();
  }
  j.close_array();

  {
    j.name("channels").open_array();
    for (uint32_t c = 0; c < l.channels; ++c) {
      const double rms = l.frames ? std::sqrt(l.sum_squares[c] / double(l.frames)) : 0;
      j.open_object()
          .field("channel", c)
          .field("peak", l.peak[c])
          .field("peak_dbfs", db(l.peak[c]))
          .field("rms", rms)
          .field("rms_dbfs", db(rms))
          .field("clipped", l.clipped[c]);
      if (l.has_loudness) j.field("true_peak_dbtp", l.true_peak_db[c]);
      j.close_object();
    }
    j.close_array();
    j.field("clipped", clipped_total(l));
    if (l.has_loudness)
      j.name("loudness").open_object().field("integrated_lufs", l.lufs).close_object();
    else
      j.name("loudness").null();
  }

  j.name("outputs").open_object();
  if (o.sound != nullptr)
    j.field("sound", o.sound->path)
        .field("type", output_type_name(o.sound->type))
        .field("format", format_name(o.sound->format));
  if (!o.png.empty()) j.field("png", o.png);
  if (!o.voices_png.empty()) j.field("voices_png", o.voices_png);
  if (!o.json.empty()) j.field("json", o.json);
  strings(j, "replaced", o.replaced);
  j.close_object();
  j.close_object();
  return j.text();
}

std::string json_trace_info(const ReplayFacts& f, const Versions& v) {
  Json j;
  j.open_object();
  tool(j, v);
  j.name("trace").open_object();
  trace_facts(j, f);
  j.close_object();
  j.close_object();
  return j.text();
}

bool write_text_file(const std::string& path, const std::string& text, bool no_clobber,
                     std::string* error) {
  const std::string shown = path == "-" ? "standard output" : path;
  int fd = STDOUT_FILENO;
  if (path != "-") {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (no_clobber ? O_EXCL : 0),
              0666);
    if (fd < 0) {
      *error = "cannot write " + shown + ": " + std::strerror(errno);
      return false;
    }
  }
  std::fflush(stdout);
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write " + shown + ": " + std::strerror(n < 0 ? errno : EIO);
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fd != STDOUT_FILENO && close(fd) != 0 && ok) {
    *error = "cannot write " + shown + ": " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace render
