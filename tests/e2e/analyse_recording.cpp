// Judges a recording of kev3d_play against its log. The program's clock is lined up
// with the recording by the onset of the first sound; every verdict rests on ratios
// (RMS, balance, spectrum peaks, order of pitches), never on one absolute level.
//   analyse_recording RECORDING.wav PLAY.log
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {
constexpr double kPi = 3.14159265358979323846;

// A line "@1200 start label=near" becomes ms 1200, what "start" and one field, label = "near".
// Values stay text, so the checks compare them as strings.
struct Event {
  double ms;
  std::string what;
  std::map<std::string, std::string> fields;
};

// A log that cannot be opened gives an empty list, which main reports as nothing having been
// started. Lines that do not begin with '@' are passed over.
std::vector<Event> read_log(const char* path) {
  std::vector<Event> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.size() < 2 || line[0] != '@') continue;
    std::istringstream words(line.substr(1));
    Event e;
    words >> e.ms >> e.what;
    std::string w;
    while (words >> w) {
      const auto eq = w.find('=');
      // The split is at the first '=', so a value may itself contain one. Words without '=' are
      // dropped, and a repeated key keeps its last value.
      if (eq != std::string::npos) e.fields[w.substr(0, eq)] = w.substr(eq + 1);
    }
    events.push_back(std::move(e));
  }
  return events;
}

// A field of an event, empty when it is missing.
std::string get(const Event* e, const std::string& key) {
  if (e == nullptr) return "";
  auto it = e->fields.find(key);
  return it != e->fields.end() ? it->second : "";
}

// First event `what` whose fields include every pair of `match`.
const Event* find(const std::vector<Event>& events, const std::string& what,
                  const std::map<std::string, std::string>& match = {},
                  const Event* after = nullptr) {
  // `after` is recognised by its address, so it must point into this same vector; the search
  // begins with the event behind it. The returned pointer is good as long as the vector is not
  // changed.
  bool armed = after == nullptr;
  for (const Event& e : events) {
    if (!armed) {
      armed = &e == after;
      continue;
    }
    if (e.what != what) continue;
    bool ok = true;
    for (const auto& [k, v] : match) {
      auto it = e.fields.find(k);
      ok = ok && it != e.fields.end() && it->second == v;
    }
    if (ok) return &e;
  }
  return nullptr;
}

// at() and ms_of() convert in opposite directions between program time and sample index. Both
// depend on offset_ms, which main sets before it runs the checks that use them.
struct Recording {
  double rate = 0;
  std::vector<float> left, right;
  double offset_ms = 0;  // recording time = program time + offset

  // The result is clamped to 0..size, so a window reaching outside the recording shrinks or
  // becomes empty. It can equal size, one past the last sample, and is therefore fit as an end
  // bound but not for direct indexing.
  size_t at(double program_ms) const {
    const double i = (program_ms + offset_ms) * rate / 1000.0;
    return static_cast<size_t>(std::clamp(i, 0.0, double(left.size())));
  }
  double ms_of(size_t index) const { return index * 1000.0 / rate - offset_ms; }
};

bool load(const char* path, Recording* r) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (f == nullptr || info.channels != 2) {
    std::printf("FAIL: cannot read a stereo recording from %s\n", path);
    if (f != nullptr) sf_close(f);
    return false;
  }
  // Frames arrive interleaved, left then right, hence two floats per frame. Fewer frames may be
  // read than the header announces, so just the `got` frames are copied.
  std::vector<float> frames(static_cast<size_t>(info.frames) * 2);
  const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  r->rate = info.samplerate;
  for (sf_count_t i = 0; i < got; ++i) {
    r->left.push_back(frames[2 * i]);
    r->right.push_back(frames[2 * i + 1]);
  }
  return true;
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0;
  to = std::min(to, x.size());
  // The indices are unsigned: without this test a reversed range would wrap to a huge count, and
  // an empty one would divide by zero. Both count as silence.
  if (to <= from) return 0;
  for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(to - from));
}
// Adds the energies of the two channels, so 0.3 on the left and 0.4 on the right give 0.5, and a
// sound's place between the speakers matters little to its level.
double rms_both(const Recording& r, size_t from, size_t to) {
  return std::hypot(rms(r.left, from, to), rms(r.right, from, to));
}

// The channels are summed without halving; the callers compare powers within one such stretch, so
// the scale cancels out.
std::vector<float> mono(const Recording& r, size_t from, size_t to) {
  std::vector<float> m;
  for (size_t i = from; i < std::min(to, r.left.size()); ++i) m.push_back(r.left[i] + r.right[i]);
  return m;
}

// Power at `hz` of a Hann-windowed stretch (Goertzel).
double power_at(const std::vector<float>& x, double rate, double hz) {
  const double w = 2 * kPi * hz / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  const size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    // The window fades both ends of the stretch to zero, which keeps a strong tone from leaking
    // into the frequencies measured beside it. The divisor n - 1 calls for at least two samples.
    const double hann = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n - 1));
    const double s = x[i] * hann + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // The squared magnitude follows from the last two states alone. It grows with the length of the
  // stretch, so powers are comparable just between stretches of equal length.
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Dominant frequency between lo and hi Hz, by a 5 Hz scan refined to 1 Hz.
double dominant_hz(const std::vector<float>& x, double rate, double lo, double hi) {
  // Starting at -1 lets the first candidate win even with zero power, so silence returns `lo`.
  double best = lo, best_p = -1;
  for (double f = lo; f <= hi; f += 5) {
    const double p = power_at(x, rate, f);
    if (p > best_p) best_p = p, best = f;
  }
  // A tone at 703 Hz first wins at 705 in the coarse scan; this pass then starts at 700 and
  // settles on 703. The upper limit moves with `best` when a better frequency is found.
  for (double f = best - 5; f <= best + 5; f += 1) {
    const double p = power_at(x, rate, f);
    if (p > best_p) best_p = p, best = f;
  }
  return best;
}

// First and last sample of a stretch louder than `fraction` of its peak.
std::optional<std::pair<size_t, size_t>> audible_span(const Recording& r, size_t from, size_t to,
                                                      double fraction) {
  to = std::min(to, r.left.size());
  float peak = 0;
  for (size_t i = from; i < to; ++i)
    peak = std::max({peak, std::fabs(r.left[i]), std::fabs(r.right[i])});
  if (peak <= 0) return std::nullopt;
  // The gate follows the peak of this stretch, so quiet and loud recordings are cut at the same
  // relative level. One loud click would raise it for the whole stretch.
  const float gate = float(peak * fraction);
  size_t first = to, last = from;
  for (size_t i = from; i < to; ++i) {
    if (std::fabs(r.left[i]) > gate || std::fabs(r.right[i]) > gate) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first >= to) return std::nullopt;
  return std::make_pair(first, last);
}

int g_failures = 0;
// A failure is counted and the run goes on, so one run reports the later checks too; main turns
// the count into the exit status.
void verdict(const std::string& name, bool pass, const std::string& measured) {
  std::printf("CHECK %-26s %s  %s\n", name.c_str(), pass ? "PASS" : "FAIL", measured.c_str());
  if (!pass) ++g_failures;
}
// The arguments are passed as doubles, so the format must use floating conversions, "%.0f" even
// for counts. Unused arguments are ignored and text beyond 255 characters is cut.
std::string fmt(const char* f, double a, double b = 0, double c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, f, a, b, c);
  return text;
}

// Start and stop of the sound labelled `label`.
bool window(const std::vector<Event>& ev, const std::string& label, double* start, double* stop) {
  // Takes the first start and first stop with this label. On failure the verdict is already
  // recorded and the outputs are left unset, so callers must return without reading them.
  const Event* s = find(ev, "start", {{"label", label}});
  const Event* e = find(ev, "stop", {{"label", label}});
  if (s == nullptr || e == nullptr) {
    verdict(label, false, "no start/stop of it in the log");
    return false;
  }
  *start = s->ms;
  *stop = e->ms;
  return true;
}

void check_balance(const std::vector<Event>& ev, const Recording& r) {
  for (const char* label : {"tone_right", "tone_left"}) {
    double a, b;
    if (!window(ev, label, &a, &b)) continue;
    // Leaving out the first 150 ms and last 50 ms keeps the sound's edges, and small errors in the
    // clock alignment, out of the level.
    const double l = rms(r.left, r.at(a + 150), r.at(b - 50));
    const double rr = rms(r.right, r.at(a + 150), r.at(b - 50));
    const bool right = std::string(label) == "tone_right";
    // The 1e-9 floor keeps the division finite when the other side is wholly silent. A ratio of 4
    // is about 12 dB.
    const double ratio = right ? rr / std::max(l, 1e-9) : l / std::max(rr, 1e-9);
    verdict(
        std::string("balance ") + label, ratio >= 4 && std::max(l, rr) > 0,
        fmt("L %.4f R %.4f, louder side %.1fx (shown up to 10000x)", l, rr, std::min(ratio, 1e4)));
  }
}

void check_distance(const std::vector<Event>& ev, const Recording& r) {
  double na, nb, fa, fb;
  if (!window(ev, "near", &na, &nb) || !window(ev, "far", &fa, &fb)) return;
  const double near = rms_both(r, r.at(na + 150), r.at(nb - 50));
  const double far = rms_both(r, r.at(fa + 150), r.at(fb - 50));
  // Twice the amplitude is 20 * log10(2) = 6.02 dB: near 0.2 against far 0.1 passes. The tolerance
  // admits amplitude ratios from about 1.68 to 2.38.
  const double db = 20 * std::log10(near / std::max(far, 1e-9));
  verdict("distance 2 vs 4", far > 0 && std::fabs(db - 6.02) <= 1.5,
          fmt("%.2f dB (expected 6.02 +/- 1.5)", db));
}

// The whole sample, its twelve pitch steps in order, no gap, and the callback at its end.
void check_long(const std::vector<Event>& ev, const Recording& r) {
  double a, b;
  if (!window(ev, "long", &a, &b)) return;
  // The search begins 100 ms before the logged start, so an onset that lands slightly early is not
  // cut off.
  const auto span = audible_span(r, r.at(a - 100), r.at(b), 0.05);
  if (!span) {
    verdict("long sample", false, "nothing audible");
    return;
  }
  const auto [on, off] = *span;
  const double length_ms = (off - on) * 1000.0 / r.rate;
  verdict("long whole length", std::fabs(length_ms - 3000) <= 60,
          fmt("audible %.0f ms of 3000", length_ms));

  // Step k lasts 250 ms and should sound at 400 + 100k Hz, from 400 up to 1500. Measuring from 60
  // to 190 ms inside each step avoids its neighbours, and the 15 Hz tolerance is far below the 100
  // Hz between steps.
  int in_order = 0;
  std::string heard;
  for (int k = 0; k < 12; ++k) {
    const size_t from = on + size_t((250.0 * k + 60) * r.rate / 1000);
    const size_t to = on + size_t((250.0 * k + 190) * r.rate / 1000);
    const double hz = dominant_hz(mono(r, from, to), r.rate, 300, 1600);
    in_order += std::fabs(hz - (400 + 100 * k)) <= 15 ? 1 : 0;
    heard += std::to_string(int(hz)) + (k < 11 ? "," : "");
  }
  verdict("long steps in order", in_order == 12, "heard " + heard);

  const size_t frame = size_t(r.rate / 50);  // 20 ms
  std::vector<double> levels;
  // The first frame is skipped and the loop stops at least a frame short of the end, so the
  // sample's own edges are not mistaken for gaps.
  for (size_t i = on + frame; i + 2 * frame < off; i += frame)
    levels.push_back(rms_both(r, i, i + frame));
  std::vector<double> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  const double lowest = sorted.empty() ? 0 : sorted.front();
  // The median barely moves when a few frames drop out, so it stands for the normal level. With a
  // median of 0.10, a frame at 0.02 fails the 0.3 limit.
  verdict("long without gaps", median > 0 && lowest >= 0.3 * median,
          fmt("quietest 20 ms frame at %.2f of the median", median > 0 ? lowest / median : 0));

  const Event* eos = find(ev, "eos", {{"client", "1"}});
  if (eos == nullptr) {
    verdict("long end callback", false, "no end-of-sample callback in the log");
    return;
  }
  // Positive when the callback came after the audible end, negative when before; either may be up
  // to 150 ms.
  const double delay = eos->ms - r.ms_of(off);
  verdict("long end callback", std::fabs(delay) <= 150,
          fmt("callback %.0f ms after the audible end", delay));
}

// Bursts of sound (at least 100 ms, gaps under 50 ms merged) in a stretch.
int count_bursts(const Recording& r, size_t from, size_t to) {
  const size_t frame = size_t(r.rate / 100);  // 10 ms
  std::vector<double> level;
  for (size_t i = from; i + frame <= to; i += frame) level.push_back(rms_both(r, i, i + frame));
  const double peak = level.empty() ? 0 : *std::max_element(level.begin(), level.end());
  if (peak <= 0) return 0;
  int bursts = 0, run = 0, quiet = 0;
  bool in_burst = false;
  // Ten loud frames make a burst and five quiet ones in a row end it. A shorter dip leaves `run`
  // standing: 6 loud, 3 quiet and 4 loud frames reach 10 and count as one burst.
  for (double l : level) {
    if (l > 0.25 * peak) {
      ++run;
      quiet = 0;
      if (!in_burst && run >= 10) in_burst = true, ++bursts;
    } else if (++quiet >= 5) {
      run = 0;
      in_burst = false;
    }
  }
  return bursts;
}

void check_loop3(const std::vector<Event>& ev, const Recording& r) {
  double a, b;
  if (!window(ev, "loop3", &a, &b)) return;
  const int bursts = count_bursts(r, r.at(a - 50), r.at(b));
  verdict("loop count 3", bursts == 3, fmt("%.0f passes heard", bursts));
  const Event* eos = find(ev, "eos", {{"client", "3"}});
  const auto span = audible_span(r, r.at(a - 50), r.at(b), 0.05);
  // The last pass ends in 200 ms of silence: the sample ends 200 ms after the last tone.
  const double delay = eos != nullptr && span ? eos->ms - (r.ms_of(span->second) + 200) : 1e9;
  // Without a callback or an audible tone `delay` holds 1e9, so this comparison fails.
  verdict("loop count 3 end callback", std::fabs(delay) <= 150,
          eos == nullptr ? "no callback" : fmt("callback %.0f ms after the sample's end", delay));
}

void check_voices16(const std::vector<Event>& ev, const Recording& r) {
  const Event* info = find(ev, "voices16");
  double a, b;
  if (info == nullptr || !window(ev, "voices16", &a, &b)) {
    verdict("16 voices", false, "no voices16 lines in the log");
    return;
  }
  verdict("17th allocation null", get(info, "alloc17") == "null" && get(info, "allocated") == "16",
          "allocated " + get(info, "allocated") + ", 17th " + get(info, "alloc17"));
  std::vector<double> freqs;
  std::istringstream list(get(info, "freqs"));
  for (std::string f; std::getline(list, f, ',');) freqs.push_back(std::atof(f.c_str()));
  if (freqs.empty()) {
    verdict("16 voices sound", false, "no frequencies in the log");
    return;
  }
  const std::vector<float> x = mono(r, r.at(a + 200), r.at(b - 100));
  std::vector<double> on, off;
  for (double f : freqs) {
    on.push_back(power_at(x, r.rate, f));
    off.push_back(power_at(x, r.rate, f + 68.5));  // halfway to the next voice
  }
  std::sort(off.begin(), off.end());
  // The powers between the voices serve as the noise floor, and their median ignores a few
  // disturbed spots. The 1e-12 minimum keeps the later division and logarithm finite.
  const double floor = std::max(off[off.size() / 2], 1e-12);
  const double strongest = *std::max_element(on.begin(), on.end());
  int sounding = 0;
  // A voice counts when it is 20 dB above the floor and within about 15 dB of the strongest. With
  // a floor of 1 and a strongest peak of 3000, both limits come to 100.
  for (double p : on) sounding += p >= 100 * floor && p >= strongest / 30 ? 1 : 0;
  const double weakest = *std::min_element(on.begin(), on.end());
  verdict("16 voices sound", sounding == 16,
          fmt("%.0f of 16 peaks; weakest %.0f dB over the floor, %.1f dB under the strongest",
              sounding, 10 * std::log10(weakest / floor), 10 * std::log10(strongest / weakest)));
}

void check_waveout(const std::vector<Event>& ev, const Recording& r) {
  const Event* switched = find(ev, "waveout");
  const Event* begin = find(ev, "scenario", {{"begin", "waveout"}});
  // The search starts behind the scenario's begin line, because an earlier activation in the log
  // would otherwise be taken for the one that switches back.
  const Event* again = begin ? find(ev, "activate", {{"enable", "1"}}, begin) : nullptr;
  const bool on_wave_out =
      switched != nullptr && get(switched, "output") == "2" && get(switched, "directsound") == "no";
  const bool back = again != nullptr && get(again, "result") == "0" &&
                    get(again, "output") == "1" && get(again, "pref38") == "0" &&
                    get(again, "pref37") == "1";
  verdict("wave out then activation", on_wave_out && back,
          std::string("host on wave out: ") + (on_wave_out ? "yes" : "no") +
              ", activation switched back and succeeded: " + (back ? "yes" : "no"));
  double a, b;
  if (begin == nullptr || !window(ev, "after_waveout", &a, &b)) return;
  const double sound = rms_both(r, r.at(a + 150), r.at(b - 50));
  // The level between the scenario's begin and the tone is the reference, so leftover noise cannot
  // pass for the tone. If it is exactly zero, any sound suffices.
  const double before = rms_both(r, r.at(begin->ms + 100), r.at(a));
  verdict("sound after the switch", sound > 0 && sound >= 30 * before,
          fmt("tone %.4f, before it %.5f", sound, before));
}

void check_deactivate(const std::vector<Event>& ev, const Recording& r) {
  const Event* d = find(ev, "deactivated");
  const Event* s = find(ev, "start", {{"label", "deactivate"}});
  if (d == nullptr || s == nullptr) {
    verdict("deactivation", false, "no deactivation in the log");
    return;
  }
  // Two missing fields would compare equal as empty strings; requiring "4" voices rules that out.
  verdict("deactivation frees voices",
          get(d, "result") == "0" && get(d, "free") == get(d, "of") && get(d, "of") == "4",
          "result " + get(d, "result") + ", " + get(d, "free") + " of " + get(d, "of") +
              " voices free");
  // Both windows are placed around the deactivation itself, with 100 ms spared before it and 200
  // ms after it for the sound to die away. The limit of 0.01 is a drop of 40 dB.
  const double playing = rms_both(r, r.at(d->ms - 500), r.at(d->ms - 100));
  const double after = rms_both(r, r.at(d->ms + 200), r.at(d->ms + 700));
  verdict("deactivation silences", playing > 0 && after <= 0.01 * playing,
          fmt("after/before %.5f", playing > 0 ? after / playing : 1));
}
}  // namespace

// Exits with 0 when every verdict passed, 1 when a check failed or the recording is unusable, and
// 2 on wrong usage.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: analyse_recording RECORDING.wav PLAY.log\n");
    return 2;
  }
  Recording r;
  if (!load(argv[1], &r)) return 1;
  const std::vector<Event> ev = read_log(argv[2]);

  const Event* loaded = find(ev, "load");
  int refused = 0;
  // A set_data line counts as a refusal by its mere presence, whatever its fields say; other lines
  // count when their result is "null".
  for (const Event& e : ev) refused += e.what == "set_data" || get(&e, "result") == "null" ? 1 : 0;
  verdict("sample data bound", refused == 0,
          fmt("%.0f binding(s) or allocation(s) refused", refused));
  const Event* first = find(ev, "start");
  verdict("provider loaded and active",
          loaded != nullptr && get(loaded, "result") == "ok" &&
              find(ev, "activate", {{"enable", "1"}, {"result", "0"}}) != nullptr,
          loaded != nullptr ? "load " + get(loaded, "result") : "no load line");
  if (first == nullptr) {
    verdict("first sound", false, "nothing was started");
    return 1;
  }
  const auto onset = audible_span(r, 0, r.left.size(), 0.05);
  if (!onset) {
    verdict("first sound", false, "the recording is silent");
    return 1;
  }
  // A first sound at sample 60000 of a 48000 Hz recording lies at 1250 ms; if the log started it
  // at 1000 ms, the offset is 250. The playback delay of that first sound is part of the offset,
  // so later times assume the same delay.
  r.offset_ms = onset->first * 1000.0 / r.rate - first->ms;
  std::printf("recording %.1f s; program clock + %.0f ms = recording time\n",
              r.left.size() / r.rate, r.offset_ms);

  check_balance(ev, r);
  check_distance(ev, r);
  check_long(ev, r);
  check_loop3(ev, r);
  check_voices16(ev, r);
  check_waveout(ev, r);
  check_deactivate(ev, r);
  // Catches a program that stopped partway, even if the sounds it did play were right.
  verdict("program ran to its end", find(ev, "end") != nullptr, "");
  std::printf("%s: %d check(s) failed\n", g_failures == 0 ? "PASS" : "FAIL", g_failures);
  return g_failures == 0 ? 0 : 1;
}
