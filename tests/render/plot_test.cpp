// The plot stays readable however long the render and however many channels and
// voices it has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "tools/render/scene.h"

namespace {

TEST(Plot, TimeLabelsStayFewAtAnyLength) {
  const double lengths[] = {0.05, 1, 13, 90, 600, 1800, 3600, 14400};
  for (double total : lengths) {
    SCOPED_TRACE(total);
    const double labels = std::floor(total / render::plot_time_step(total)) + 1;
    EXPECT_LE(labels, 13);
    EXPECT_GE(labels, 3);
  }
}

// A long 5.1 render of many voices still draws: every channel, all voices listed.
TEST(Plot, LongSurroundRenderOfManyVoices) {
  render::Scene scene;
  scene.duration_s = 3600;
  for (int i = 0; i < 40; ++i) {
    render::Voice v;
    v.name = "voice with a rather long name number " + std::to_string(i);
    v.path.kind = i % 2 ? render::Path::orbit : render::Path::line;
    v.path.at = {-500.0 + i, 0, 20};
    v.path.to = {500.0, 0, 20};
    v.path.start_s = i * 60;
    scene.voices.push_back(v);
  }
  render::Levels l;
  render::levels_begin(l, 6, 100);
  std::vector<float> block(6 * 100);
  for (size_t i = 0; i < block.size(); ++i) block[i] = i % 6 == 3 ? 0.0f : 0.1f;
  for (int s = 0; s < 3600; ++s) render::levels_add(l, block.data(), 100);
  render::levels_end(l);
  for (int i = 0; i < 30; ++i) l.callbacks.emplace_back(1800 + i * 0.01, "chime");
  const auto png =
      std::filesystem::temp_directory_path() / ("kev3d-plot-" + std::to_string(getpid()) + ".png");
  std::string error;
  ASSERT_TRUE(render::write_plot(png.string(), scene, l, "footer", &error)) << error;
  EXPECT_GT(std::filesystem::file_size(png), 10000u);
  std::filesystem::remove(png);
}

}  // namespace
