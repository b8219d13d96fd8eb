// The PNG beside the WAV: left and right level over time (top) and the voices'
// paths seen from above (bottom right), drawn with cairo.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/render/scene.h"

namespace render {
namespace {
constexpr int kWidth = 1200, kHeight = 720;
constexpr double kFloorDb = -60;
constexpr double kPi = 3.14159265358979323846;

struct Colour {
  double r, g, b;
};
const Colour kPalette[] = {{0.85, 0.33, 0.10}, {0.00, 0.45, 0.74}, {0.47, 0.67, 0.19},
                           {0.49, 0.18, 0.56}, {0.93, 0.69, 0.13}, {0.30, 0.75, 0.93},
                           {0.64, 0.08, 0.18}, {0.40, 0.40, 0.40}};

void text(cairo_t* cr, double x, double y, const std::string& s, double size = 13) {
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
}

double db(double rms) { return rms > 0 ? std::max(kFloorDb, 20 * std::log10(rms)) : kFloorDb; }

// Level over time in the box (x0, y0, w, h).
void draw_levels(cairo_t* cr, const Scene& scene, const Levels& l, double x0, double y0, double w,
                 double h) {
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
  cairo_rectangle(cr, x0, y0, w, h);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
  for (double d = 0; d >= kFloorDb; d -= 10) {
    const double y = y0 + h * (d / kFloorDb);
    cairo_move_to(cr, x0, y);
    cairo_line_to(cr, x0 + w, y);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    char label[16];
    std::snprintf(label, sizeof label, "%.0f dB", d);
    text(cr, x0 - 52, y + 4, label, 11);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
  }
  const double total = std::max(scene.duration_s, 1e-3);
  for (double t = 0; t <= total + 1e-9; t += 1) {
    const double x = x0 + w * t / total;
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_move_to(cr, x, y0);
    cairo_line_to(cr, x, y0 + h);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    char label[16];
    std::snprintf(label, sizeof label, "%.0f s", t);
    text(cr, x - 8, y0 + h + 16, label, 11);
  }
  auto curve = [&](const std::vector<double>& v, Colour c) {
    if (v.empty()) return;
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_set_line_width(cr, 1.6);
    for (size_t i = 0; i < v.size(); ++i) {
      const double x = x0 + w * (i + 0.5) * l.window_s / total;
      const double y = y0 + h * (db(v[i]) / kFloorDb);
      if (i == 0) cairo_move_to(cr, x, y); else cairo_line_to(cr, x, y);
    }
    cairo_stroke(cr);
  };
  curve(l.window_left, {0.10, 0.35, 0.85});
  curve(l.window_right, {0.85, 0.15, 0.15});
  // Callbacks as ticks along the top.
  cairo_set_source_rgb(cr, 0.1, 0.6, 0.2);
  for (const auto& [t, name] : l.callbacks) {
    const double x = x0 + w * t / total;
    cairo_move_to(cr, x, y0);
    cairo_line_to(cr, x, y0 + 14);
    cairo_stroke(cr);
  }
  cairo_set_source_rgb(cr, 0.10, 0.35, 0.85);
  text(cr, x0 + 8, y0 + h - 26, "left");
  cairo_set_source_rgb(cr, 0.85, 0.15, 0.15);
  text(cr, x0 + 48, y0 + h - 26, "right");
  cairo_set_source_rgb(cr, 0.1, 0.6, 0.2);
  text(cr, x0 + 96, y0 + h - 26, "| end-of-sample callback");
  cairo_set_source_rgb(cr, 0, 0, 0);
  text(cr, x0, y0 - 8, "Level over time (RMS per 50 ms)", 14);
}

// Paths seen from above: +x right, +z (in front of the listener) up.
void draw_paths(cairo_t* cr, const Scene& scene, double x0, double y0, double size) {
  // Sized to the voices near the listener; long lines run off the edge (clipped).
  double extent = 6;
  for (const Voice& v : scene.voices) {
    if (v.path.kind == Path::line) continue;
    const Vec p = v.path.at;
    const double r = v.path.kind == Path::orbit ? v.path.radius : 0;
    extent = std::max({extent, std::fabs(p.x) + r, std::fabs(p.z) + r});
  }
  extent = std::min(extent * 1.25, 1e5);
  const double cx = x0 + size / 2, cy = y0 + size / 2, scale = size / 2 / extent;
  auto to_px = [&](const Vec& p, double* px, double* py) {
    *px = cx + p.x * scale;
    *py = cy - p.z * scale;
  };
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
  cairo_rectangle(cr, x0, y0, size, size);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_rectangle(cr, x0, y0, size, size);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, x0, cy);
  cairo_line_to(cr, x0 + size, cy);
  cairo_move_to(cr, cx, y0);
  cairo_line_to(cr, cx, y0 + size);
  cairo_stroke(cr);
  // The listener, facing +z.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_arc(cr, cx, cy, 5, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_move_to(cr, cx, cy);
  cairo_line_to(cr, cx, cy - 18);
  cairo_stroke(cr);
  text(cr, cx + 6, cy + 16, "listener", 11);
  int n = 0;
  for (const Voice& v : scene.voices) {
    const Colour c = kPalette[n++ % (sizeof kPalette / sizeof kPalette[0])];
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_set_line_width(cr, 2);
    double px = 0, py = 0;
    if (v.path.kind == Path::fixed) {
      to_px(v.path.at, &px, &py);
      cairo_rectangle(cr, px - 4, py - 4, 8, 8);
      cairo_fill(cr);
    } else {
      const double span = v.path.kind == Path::orbit
                              ? std::min(v.path.period_s, scene.duration_s - v.path.start_s)
                              : v.path.period_s;
      for (int i = 0; i <= 200; ++i) {
        to_px(position_at(v.path, v.path.start_s + span * i / 200), &px, &py);
        if (i == 0) cairo_move_to(cr, px, py); else cairo_line_to(cr, px, py);
      }
      cairo_stroke(cr);
      to_px(position_at(v.path, v.path.start_s), &px, &py);
      cairo_arc(cr, px, py, 4, 0, 2 * kPi);
      cairo_fill(cr);
    }
    if (v.path.kind == Path::line) {
      // Label the line where it crosses the view, at its closest approach.
      double best = 1e300;
      for (int i = 0; i <= 200; ++i) {
        const Vec q = position_at(v.path, v.path.start_s + v.path.period_s * i / 200);
        const double d = q.x * q.x + q.z * q.z;
        if (d < best) {
          best = d;
          to_px(q, &px, &py);
        }
      }
    }
    text(cr, px + 7, py - 5, v.name, 11);
  }
  cairo_restore(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  char label[64];
  std::snprintf(label, sizeof label, "Paths from above (+z in front), %.0f units across",
                2 * extent);
  text(cr, x0, y0 - 8, label, 14);
}
}  // namespace

bool write_plot(const std::string& png, const Scene& scene, const Levels& l, std::string* error) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  draw_levels(cr, scene, l, 70, 40, kWidth - 100, 300);
  draw_paths(cr, scene, kWidth - 30 - 340, 380, 320);
  // The summary, bottom left.
  cairo_set_source_rgb(cr, 0, 0, 0);
  double y = 400;
  char line[160];
  std::snprintf(line, sizeof line, "%zu voice%s, %.1f s, %u channels%s", scene.voices.size(),
                scene.voices.size() == 1 ? "" : "s", scene.duration_s, l.channels,
                l.hrtf ? ", HRTF" : "");
  text(cr, 70, y, line, 14);
  y += 22;
  std::snprintf(line, sizeof line, "end-of-sample callbacks seen: %zu", l.callbacks.size());
  text(cr, 70, y, line);
  for (uint32_t c = 0; c < l.channels && c < l.peak.size(); ++c) {
    y += 20;
    const double rms = l.frames ? std::sqrt(l.sum_squares[c] / double(l.frames)) : 0;
    std::snprintf(line, sizeof line, "channel %u: peak %.3f (%.1f dBFS), RMS %.4f (%.1f dBFS)", c,
                  l.peak[c], db(l.peak[c]), rms, db(rms));
    text(cr, 70, y, line);
  }
  y += 28;
  int n = 0;
  for (const Voice& v : scene.voices) {
    const Colour c = kPalette[n++ % (sizeof kPalette / sizeof kPalette[0])];
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    static const char* kinds[] = {"fixed", "orbit", "line"};
    std::snprintf(line, sizeof line, "%s: %s path from %.1f s, %d-bit %u Hz%s", v.name.c_str(),
                  kinds[v.path.kind], v.path.start_s, v.bits, v.rate,
                  v.loops == 0 ? ", looping" : "");
    text(cr, 70, y, line, 12);
    y += 17;
  }
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(surface, png.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    *error = "cannot write " + png + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace render
