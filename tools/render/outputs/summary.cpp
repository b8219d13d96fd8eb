// The text summaries: what was heard and how loud, what the source was.
#include "tools/render/outputs/summary.h"

#include <algorithm>
#include <cmath>

#include "tools/render/scene/names.h"

namespace render {
namespace {
constexpr size_t kListedInSummary = 24;  // voices and callbacks named in the summary

void print_replay(std::FILE* out, const SessionRecord& r) {
  const ReplayFacts& f = *r.replay;
  std::fprintf(out, "replayed %zu calls of %s over %.3f s (%s, %u Hz)\n", f.calls, f.trace.c_str(),
               r.rendered_s, speakers_name(r.speakers), r.rate);
  std::fprintf(out, "results that differ from the recording: %zu\n", f.differing);
  std::fprintf(out,
               "callbacks: %zu recorded, %zu replayed, %zu of the recorded found in the replay "
               "(within %.0f ms: largest difference %.1f ms)\n",
               f.recorded_callbacks, f.replayed_callbacks, f.matched_callbacks,
               f.callback_tolerance_s * 1000, f.worst_callback_s * 1000);
}
}  // namespace

std::string versions_line(const Versions& v) {
  std::string s = "kev3d-render " + v.tool + ", provider " + v.provider + ", OpenAL " + v.openal;
  if (!v.openal_config.empty()) {
    s += ", OpenAL settings:";
    for (const std::string& c : v.openal_config) s += " " + c;
  }
  return s;
}

std::string db_text(double v) {
  if (!(v > 0)) return "-inf dBFS";
  char s[32];
  std::snprintf(s, sizeof s, "%+.1f dBFS", 20 * std::log10(v));
  return s;
}

void print_summary(std::FILE* out, const SessionRecord& r, const Levels& l,
                   const std::string& versions, double cpu_s) {
  std::fprintf(out, "%s\n", versions.c_str());
  if (r.replay) print_replay(out, r);
  // The first few of each list; the rest are counted (the PNG lists every voice).
  auto more = [&](size_t shown, size_t all) {
    if (all > shown) std::fprintf(out, "  ... and %zu more", all - shown);
  };
  const std::vector<Voice>& voices = r.told.voices;
  std::fprintf(out, "voices: %zu", voices.size());
  const size_t listed = std::min(voices.size(), kListedInSummary);
  for (size_t i = 0; i < listed; ++i) std::fprintf(out, "  [%s]", voices[i].name.c_str());
  more(listed, voices.size());
  if (!r.solo.empty())
    std::fprintf(out, "\nsolo: %s (the other voices play silence)", listed_names(r.solo).c_str());
  if (!r.muted.empty())
    std::fprintf(out, "\nmuted: %s (playing silence)", listed_names(r.muted).c_str());
  const std::string said = r.hrtf_text();
  const std::string hrtf = said.empty() ? "" : " (" + said + ")";
  std::fprintf(out, "\nspeakers: %s%s, %s\n", speakers_name(r.speakers), hrtf.c_str(),
               r.realtime ? "real time" : "offline");
  std::fprintf(out, "callbacks seen: %zu", r.callbacks.size());
  const size_t callbacks = std::min(r.callbacks.size(), kListedInSummary);
  for (size_t i = 0; i < callbacks; ++i)
    std::fprintf(out, "  %s@%.3fs", r.callbacks[i].name.c_str(), r.callbacks[i].t_s);
  more(callbacks, r.callbacks.size());
  std::fprintf(out, "\n");
  if (r.device) {
    const DevicePlayed& d = *r.device;
    char asked[32] = "the default";
    if (d.latency_asked_ms != 0) std::snprintf(asked, sizeof asked, "%u ms", d.latency_asked_ms);
    std::fprintf(out, "device: %s (%s), %u channels (%s) at %u Hz\n", d.name.c_str(),
                 d.description.c_str(), d.channels, d.map.c_str(), d.rate);
    std::fprintf(out, "latency: %.1f ms in force (asked: %s); underruns: %llu\n", d.latency_ms,
                 asked, static_cast<unsigned long long>(d.underruns));
    if (!d.head_tracking.empty())
      std::fprintf(out, "head tracking: %s, %llu poses, %llu malformed datagrams ignored\n",
                   d.head_tracking.c_str(), static_cast<unsigned long long>(d.head_poses),
                   static_cast<unsigned long long>(d.head_malformed));
  }
  if (!r.stems.empty()) {
    std::fprintf(out, "stems: %zu", r.stems.size());
    const size_t stems = std::min(r.stems.size(), kListedInSummary);
    for (size_t i = 0; i < stems; ++i) {
      const SessionRecord::Stem& st = r.stems[i];
      std::fprintf(out, "  [%s] %s", st.voice < voices.size() ? voices[st.voice].name.c_str() : "?",
                   st.file.c_str());
    }
    more(stems, r.stems.size());
    std::fprintf(out, "\n");
  }
  for (uint32_t c = 0; c < l.channels; ++c) {
    const double rms = l.frames ? std::sqrt(l.sum_squares[c] / double(l.frames)) : 0;
    std::fprintf(out, "channel %u: peak %.4f (%s)  RMS %.4f (%s)", c, l.peak[c],
                 db_text(l.peak[c]).c_str(), rms, db_text(rms).c_str());
    if (l.has_loudness) {
      if (std::isfinite(l.true_peak_db[c]))
        std::fprintf(out, "  true peak %+.1f dBTP", l.true_peak_db[c]);
      else
        std::fprintf(out, "  true peak -inf dBTP");
    }
    std::fprintf(out, "\n");
  }
  if (l.has_loudness) {
    if (std::isfinite(l.lufs))
      std::fprintf(out, "integrated loudness: %.1f LUFS\n", l.lufs);
    else
      std::fprintf(out, "integrated loudness: below the gate (silent)\n");
  }
  if (r.part())
    std::fprintf(out, "part: %.2f to %.2f s of %.2f s, the samples of the whole render there\n",
                 r.from_s, r.rendered_s, r.whole_s);
  if (r.realtime)
    std::fprintf(out, "played %.2f s of audio in %.2f s of CPU\n", r.heard_s(), cpu_s);
  else
    std::fprintf(out, "rendered %.2f s of audio in %.2f s of CPU: %.0fx real time\n",
                 r.heard_s(), cpu_s, cpu_s > 0 ? r.heard_s() / cpu_s : 0.0);
}

void print_trace_info(std::FILE* out, const ReplayFacts& f) {
  const trace::Summary& s = f.summary;
  const std::string clock = f.offline_clock ? "offline clock, " + std::to_string(f.rate) + " Hz, " +
                                                  std::to_string(f.channels) + " channels"
                                            : "live clock";
  std::fprintf(out, "trace: %s (format %u.%u, recorded by a %u-bit provider, %s)\n",
               f.trace.c_str(), f.major, f.minor, f.pointer_bits, clock.c_str());
  std::fprintf(out, "duration: %.3f s\n", s.duration_s);
  std::fprintf(out, "records: %zu (%zu calls, %zu callbacks) from %zu threads\n", s.records,
               s.calls, s.callbacks, s.threads);
  std::fprintf(out, "activations: %d, deactivations: %d%s\n", s.activations, s.deactivations,
               s.unloaded ? ", unloaded" : "");
  std::fprintf(out, "voices used: %zu", s.voices.size());
  for (size_t k = 0; k < s.voices.size(); ++k)
    std::fprintf(out, "%s%u", k == 0 ? " (" : " ", s.voices[k]);
  std::fprintf(out, "%s\nsamples: %zu, %llu bytes\n", s.voices.empty() ? "" : ")", s.samples,
               static_cast<unsigned long long>(s.sample_bytes));
  std::fprintf(out, "errors the provider reported: %s", s.errors.empty() ? "none" : "");
  for (const auto& [name, n] : s.errors) std::fprintf(out, " %s %zu", name.c_str(), n);
  std::fprintf(out, "\nrecords lost: %llu\n", static_cast<unsigned long long>(s.lost));
  std::fprintf(out, "calls per entry:\n");
  for (const auto& [name, n] : s.calls_per_entry)
    std::fprintf(out, "  %-34s %zu\n", name.c_str(), n);
}

}  // namespace render
