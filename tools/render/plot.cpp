// The PNG beside the WAV: the level of every channel over time with the callbacks
// (top), the figures and the voice list (bottom left), and the paths seen from above
// (bottom right), drawn with cairo. It stays readable at any length and channel count.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/render/scene.h"

namespace render {
namespace {
constexpr int kWidth = 1200, kHeight = 760;
constexpr double kFloorDb = -60;
constexpr double kPi = 3.14159265358979323846;

struct Colour {
  double r, g, b;
};
const Colour kPalette[] = {{0.85, 0.33, 0.10}, {0.00, 0.45, 0.74}, {0.47, 0.67, 0.19},
                           {0.49, 0.18, 0.56}, {0.93, 0.69, 0.13}, {0.30, 0.75, 0.93},
                           {0.64, 0.08, 0.18}, {0.40, 0.40, 0.40}};
const Colour kChannelColours[] = {{0.10, 0.35, 0.85}, {0.85, 0.15, 0.15}, {0.10, 0.60, 0.30},
                                  {0.55, 0.35, 0.05}, {0.55, 0.20, 0.70}, {0.95, 0.55, 0.05},
                                  {0.20, 0.65, 0.75}, {0.45, 0.45, 0.45}};
Colour palette(size_t i) { return kPalette[i % (sizeof kPalette / sizeof kPalette[0])]; }

void colour(cairo_t* cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void text(cairo_t* cr, double x, double y, const std::string& s, double size = 13) {
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
}
double text_width(cairo_t* cr, const std::string& s, double size) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  return e.x_advance;
}
// `s` cut with an ellipsis to fit `width`.
std::string fitted(cairo_t* cr, std::string s, double width, double size) {
  if (text_width(cr, s, size) <= width) return s;
  while (!s.empty() && text_width(cr, s + "...", size) > width) s.pop_back();
  return s + "...";
}

double db(double rms) { return rms > 0 ? std::max(kFloorDb, 20 * std::log10(rms)) : kFloorDb; }
std::string db_label(double v) {
  if (!(v > 0)) return "-inf dBFS";
  char s[32];
  std::snprintf(s, sizeof s, "%.1f dBFS", 20 * std::log10(v));
  return s;
}

std::vector<std::string> channel_names(uint32_t channels) {
  if (channels == 2) return {"left", "right"};
  if (channels == 4) return {"front left", "front right", "rear left", "rear right"};
  if (channels == 6)
    return {"front left", "front right", "centre", "LFE", "side left", "side right"};
  std::vector<std::string> n;
  for (uint32_t c = 0; c < channels; ++c) n.push_back("channel " + std::to_string(c));
  return n;
}

}  // namespace

// A step between time labels that gives at most about 12 of them.
double plot_time_step(double total) {
  static const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,   2,    5,    10,
                                 15,   30,   60,   120, 300, 600, 900, 1800, 3600, 7200};
  for (double s : steps)
    if (total / s <= 12) return s;
  return 14400;
}

namespace {
std::string time_label(double t, double step) {
  char s[32];
  if (step >= 60)
    std::snprintf(s, sizeof s, "%d:%02d", int(t) / 60, int(t) % 60);
  else if (step >= 1)
    std::snprintf(s, sizeof s, "%.0f s", t);
  else if (step >= 0.1)
    std::snprintf(s, sizeof s, "%.1f s", t);
  else
    std::snprintf(s, sizeof s, "%.2f s", t);
  return s;
}

void draw_levels(cairo_t* cr, const Scene& scene, const Levels& l, double x0, double y0, double w,
                 double h) {
  colour(cr, {0.97, 0.97, 0.97});
  cairo_rectangle(cr, x0, y0, w, h);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1);
  for (double d = 0; d >= kFloorDb; d -= 10) {
    const double y = y0 + h * (d / kFloorDb);
    colour(cr, {0.8, 0.8, 0.8});
    cairo_move_to(cr, x0, y);
    cairo_line_to(cr, x0 + w, y);
    cairo_stroke(cr);
    colour(cr, {0.3, 0.3, 0.3});
    char label[16];
    std::snprintf(label, sizeof label, "%.0f dB", d);
    text(cr, x0 - 52, y + 4, label, 11);
  }
  const double total = std::max(scene.duration_s, 1e-3);
  const double step = plot_time_step(total);
  for (int i = 0; i * step <= total + 1e-9; ++i) {
    const double t = i * step;
    const double x = x0 + w * t / total;
    colour(cr, {0.85, 0.85, 0.85});
    cairo_move_to(cr, x, y0);
    cairo_line_to(cr, x, y0 + h);
    cairo_stroke(cr);
    colour(cr, {0.3, 0.3, 0.3});
    const std::string label = time_label(t, step);
    text(cr, x - text_width(cr, label, 11) / 2, y0 + h + 16, label, 11);
  }
  // Each channel: the loudest window in every pixel column, so long renders stay legible.
  const std::vector<std::string> names = channel_names(l.channels);
  const auto columns = static_cast<size_t>(w);
  for (uint32_t c = 0; c < l.channels && c < l.windows.size(); ++c) {
    const std::vector<float>& v = l.windows[c];
    if (v.empty()) continue;
    std::vector<float> col(columns, -1);
    for (size_t i = 0; i < v.size(); ++i) {
      const auto x =
          static_cast<size_t>(std::min<double>(columns - 1, w * (i + 0.5) * l.window_s / total));
      col[x] = std::max(col[x], v[i]);
    }
    colour(cr, kChannelColours[c % 8]);
    cairo_set_line_width(cr, l.channels > 2 ? 1.2 : 1.6);
    bool drawing = false;
    for (size_t x = 0; x < columns; ++x) {
      if (col[x] < 0) continue;
      const double y = y0 + h * (db(col[x]) / kFloorDb);
      if (!drawing)
        cairo_move_to(cr, x0 + x, y);
      else
        cairo_line_to(cr, x0 + x, y);
      drawing = true;
    }
    cairo_stroke(cr);
  }
  // Callbacks as ticks along the top; those closer than a label's room share one.
  colour(cr, {0.1, 0.6, 0.2});
  std::vector<std::pair<double, std::string>> marks = l.callbacks;
  std::sort(marks.begin(), marks.end());
  for (size_t i = 0; i < marks.size();) {
    const double x = x0 + w * marks[i].first / total;
    size_t j = i + 1;
    while (j < marks.size() && x0 + w * marks[j].first / total - x < 60) ++j;
    cairo_set_line_width(cr, 1.5);
    for (size_t k = i; k < j; ++k) {
      const double xk = x0 + w * marks[k].first / total;
      cairo_move_to(cr, xk, y0);
      cairo_line_to(cr, xk, y0 + 14);
    }
    cairo_stroke(cr);
    const std::string label =
        j - i == 1 ? marks[i].second : marks[i].second + " +" + std::to_string(j - i - 1);
    text(cr, std::min(x + 3, x0 + w - text_width(cr, label, 10)), y0 + 24,
         fitted(cr, label, 100, 10), 10);
    i = j;
  }
  // The legend, right-aligned above the plot.
  std::vector<std::pair<std::string, Colour>> legend;
  for (uint32_t c = 0; c < l.channels && c < names.size(); ++c)
    legend.emplace_back(names[c], kChannelColours[c % 8]);
  legend.emplace_back("| end-of-sample callback", Colour{0.1, 0.6, 0.2});
  double lx = x0 + w;
  for (auto it = legend.rbegin(); it != legend.rend(); ++it) {
    lx -= text_width(cr, it->first, 12);
    colour(cr, it->second);
    text(cr, lx, y0 - 8, it->first, 12);
    lx -= 12;
  }
  colour(cr, {0, 0, 0});
  text(cr, x0, y0 - 8, "Level over time (RMS per 50 ms)", 14);
}

// Paths seen from above: +x right, +z (in front of the listener) up. The view fits
// every path and the listener's.
void draw_paths(cairo_t* cr, const Scene& scene, double x0, double y0, double size) {
  std::vector<std::vector<Vec>> traces;
  for (const Voice& v : scene.voices) {
    const Path& p = v.path;
    std::vector<Vec> t;
    const double until =
        v.stop_s >= 0 ? std::min(scene.duration_s, p.start_s + v.stop_s) : scene.duration_s;
    if (p.kind == Path::fixed)
      t = {p.at};
    else {
      const double span =
          std::max(0.0, std::min(until - p.start_s, p.kind == Path::orbit  ? p.period_s
                                                    : p.kind == Path::line ? p.period_s
                                                                           : p.keys.back().first));
      for (int i = 0; i <= 240; ++i) t.push_back(position_at(p, p.start_s + span * i / 240));
    }
    traces.push_back(t);
  }
  std::vector<Vec> ear;
  for (int i = 0; i <= 240; ++i)
    ear.push_back(position_at(scene.listener.path, scene.duration_s * i / 240));
  double extent = 2;
  auto widen = [&](const Vec& p) { extent = std::max({extent, std::fabs(p.x), std::fabs(p.z)}); };
  for (const auto& t : traces)
    for (const Vec& p : t) widen(p);
  for (const Vec& p : ear) widen(p);
  extent = std::min(extent * 1.3, 2e6);
  const double cx = x0 + size / 2, cy = y0 + size / 2, scale = size / 2 / extent;
  auto px = [&](const Vec& p) {
    return std::pair<double, double>{cx + p.x * scale, cy - p.z * scale};
  };
  colour(cr, {0.97, 0.97, 0.97});
  cairo_rectangle(cr, x0, y0, size, size);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_rectangle(cr, x0, y0, size, size);
  cairo_clip(cr);
  colour(cr, {0.85, 0.85, 0.85});
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, x0, cy);
  cairo_line_to(cr, x0 + size, cy);
  cairo_move_to(cr, cx, y0);
  cairo_line_to(cr, cx, y0 + size);
  cairo_stroke(cr);
  // The listener where it starts, facing its front; its path in grey.
  colour(cr, {0.2, 0.2, 0.2});
  for (size_t i = 0; i < ear.size(); ++i) {
    const auto [x, y] = px(ear[i]);
    if (i == 0)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
  }
  cairo_stroke(cr);
  const auto [lx, ly] = px(ear.front());
  cairo_arc(cr, lx, ly, 5, 0, 2 * kPi);
  cairo_fill(cr);
  const double fl = std::hypot(scene.listener.front.x, scene.listener.front.z);
  if (fl > 0) {
    cairo_move_to(cr, lx, ly);
    cairo_line_to(cr, lx + 18 * scene.listener.front.x / fl, ly - 18 * scene.listener.front.z / fl);
    cairo_stroke(cr);
  }
  text(cr, lx + 6, ly + 16, "listener", 11);
  std::vector<std::pair<std::pair<double, double>, double>> labels;  // (x, y), width
  for (size_t n = 0; n < traces.size(); ++n) {
    const std::vector<Vec>& t = traces[n];
    colour(cr, palette(n));
    cairo_set_line_width(cr, 2);
    const auto [sx, sy] = px(t.front());
    if (t.size() == 1) {
      cairo_rectangle(cr, sx - 4, sy - 4, 8, 8);
      cairo_fill(cr);
    } else {
      for (size_t i = 0; i < t.size(); ++i) {
        const auto [x, y] = px(t[i]);
        if (i == 0)
          cairo_move_to(cr, x, y);
        else
          cairo_line_to(cr, x, y);
      }
      cairo_stroke(cr);
      // Start: a dot; direction: an arrowhead where the path ends.
      cairo_arc(cr, sx, sy, 4, 0, 2 * kPi);
      cairo_fill(cr);
      const auto [ex, ey] = px(t.back());
      const auto [bx, by] = px(t[t.size() - 8]);
      const double a = std::atan2(ey - by, ex - bx);
      if (std::hypot(ex - bx, ey - by) > 0.5) {
        cairo_move_to(cr, ex, ey);
        cairo_line_to(cr, ex - 10 * std::cos(a - 0.45), ey - 10 * std::sin(a - 0.45));
        cairo_line_to(cr, ex - 10 * std::cos(a + 0.45), ey - 10 * std::sin(a + 0.45));
        cairo_close_path(cr);
        cairo_fill(cr);
      }
    }
    // Names where they do not cover one already written.
    const std::string& name = scene.voices[n].name;
    const double tw = text_width(cr, name, 11);
    const bool clear = std::none_of(labels.begin(), labels.end(), [&](const auto& b) {
      return sx + 7 < b.first.first + b.second && b.first.first < sx + 7 + tw &&
             std::fabs(b.first.second - (sy - 5)) < 12;
    });
    if (clear) {
      text(cr, sx + 7, sy - 5, name, 11);
      labels.push_back({{sx + 7, sy - 5}, tw});
    }
  }
  cairo_restore(cr);
  colour(cr, {0, 0, 0});
  char label[96];
  std::snprintf(label, sizeof label, "Paths from above (+z ahead), %.3g across", 2 * extent);
  text(cr, x0, y0 - 8, label, 14);
}

std::string voice_line(const Voice& v) {
  static const char* kinds[] = {"fixed", "orbit", "line", "key-framed"};
  char line[200];
  std::snprintf(line, sizeof line, "%s: %s path from %.1f s, %d-bit %u Hz%s", v.name.c_str(),
                kinds[v.path.kind], v.path.start_s, v.bits, v.rate,
                v.loops == 0 ? ", looping" : "");
  return line;
}
}  // namespace

bool write_plot(const std::string& png, const Scene& scene, const Levels& l,
                const std::string& footer, std::string* error) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  colour(cr, {1, 1, 1});
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  draw_levels(cr, scene, l, 70, 40, kWidth - 100, 300);
  const double map_size = 320, map_x = kWidth - 30 - map_size, map_y = 400;
  draw_paths(cr, scene, map_x, map_y, map_size);
  // The figures and the voice list, bottom left, fitted between the plot and the map.
  const double left = 70, room = map_x - 30 - left, bottom = kHeight - 30;
  colour(cr, {0, 0, 0});
  double y = 400;
  char line[200];
  std::snprintf(line, sizeof line, "%zu voice%s, %.1f s, %u channels%s", scene.voices.size(),
                scene.voices.size() == 1 ? "" : "s", scene.duration_s, l.channels,
                l.hrtf ? ", HRTF" : "");
  text(cr, left, y, line, 14);
  y += 20;
  std::snprintf(line, sizeof line, "end-of-sample callbacks seen: %zu", l.callbacks.size());
  text(cr, left, y, line, 12);
  if (l.has_loudness && std::isfinite(l.lufs)) {
    y += 17;
    std::snprintf(line, sizeof line, "integrated loudness %.1f LUFS", l.lufs);
    text(cr, left, y, line, 12);
  }
  const std::vector<std::string> names = channel_names(l.channels);
  for (uint32_t c = 0; c < l.channels && c < l.peak.size(); ++c) {
    y += 17;
    const double rms = l.frames ? std::sqrt(l.sum_squares[c] / double(l.frames)) : 0;
    std::string s = names[c] + ": peak " + db_label(l.peak[c]) + ", RMS " + db_label(rms);
    if (c < l.clipped.size() && l.clipped[c] > 0)
      s += ", " + std::to_string(l.clipped[c]) + " clipped";
    if (l.has_loudness && c < l.true_peak_db.size() && std::isfinite(l.true_peak_db[c])) {
      std::snprintf(line, sizeof line, ", true peak %.1f dBTP", l.true_peak_db[c]);
      s += line;
    }
    text(cr, left, y, fitted(cr, s, room, 12), 12);
  }
  y += 24;
  // Voices in as many columns as they need, the overflow counted.
  const double row = 15, footer_room = 20;
  const auto rows = std::max(1, static_cast<int>((bottom - footer_room - y) / row));
  const int per_column_width = 260;
  const int cols = std::max(1, static_cast<int>(room / per_column_width));
  const size_t fits = static_cast<size_t>(rows) * cols;
  const size_t shown = scene.voices.size() <= fits ? scene.voices.size() : fits - 1;
  const double col_w = room / cols;
  for (size_t i = 0; i < shown; ++i) {
    colour(cr, palette(i));
    text(cr, left + (i / rows) * col_w, y + (i % rows) * row,
         fitted(cr, voice_line(scene.voices[i]), col_w - 10, 11), 11);
  }
  if (shown < scene.voices.size()) {
    colour(cr, {0.3, 0.3, 0.3});
    text(cr, left + (shown / rows) * col_w, y + (shown % rows) * row,
         "... and " + std::to_string(scene.voices.size() - shown) + " more voices", 11);
  }
  colour(cr, {0.4, 0.4, 0.4});
  text(cr, left, kHeight - 10, fitted(cr, footer, kWidth - left - 30, 10), 10);
  cairo_destroy(cr);
  const bool written = write_png_rgb24(surface, png, error);
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace render
