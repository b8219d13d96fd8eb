// The speaker layouts rendered by pairs, one row each: every speaker's channel and
// direction, and the two front channels buffers without 3D control play on. A
// layout's stereo mixes follow from its row: the front pair first (a mix of its own
// unless its two speakers are neighbours), then each pair of neighbouring speakers
// clockwise round the listener from the front left.
#include <algorithm>
#include <vector>

#include "dsound/openal/engine.h"

namespace dsal {
namespace {
struct Speaker {
  uint32_t channel;
  double deg;  // clockwise from ahead, -180..180
};
struct LayoutRow {
  uint32_t channels;
  uint32_t front_left, front_right;
  int count;
  Speaker speakers[kMaxMixes];
};

// Channels in OpenAL Soft's order for each format. No 3D voice reaches the LFE.
constexpr LayoutRow kRows[] = {
    // quad: FL FR RL RR
    {4, 0, 1, 4, {{0, -45}, {1, 45}, {2, -135}, {3, 135}}},
    // 5.1: FL FR C LFE SL SR
    {6, 0, 1, 5, {{0, -30}, {1, 30}, {2, 0}, {4, -110}, {5, 110}}},
    // 7.1: FL FR C LFE BL BR SL SR
    {8, 0, 1, 7, {{0, -30}, {1, 30}, {2, 0}, {6, -90}, {7, 90}, {4, -150}, {5, 150}}},
};

SpeakerLayout mixes_of(const LayoutRow& row) {
  std::vector<Speaker> round(row.speakers, row.speakers + row.count);
  std::sort(round.begin(), round.end(),
            [](const Speaker& a, const Speaker& b) { return a.deg < b.deg; });
  // Clockwise from the front left.
  const auto front = std::find_if(round.begin(), round.end(),
                                  [&](const Speaker& s) { return s.channel == row.front_left; });
  std::rotate(round.begin(), front, round.end());
  SpeakerLayout l{};
  l.channels = row.channels;
  const bool front_adjacent = round.size() > 1 && round[1].channel == row.front_right;
  if (!front_adjacent) {
    const auto right = std::find_if(round.begin(), round.end(),
                                    [&](const Speaker& s) { return s.channel == row.front_right; });
    l.mixes[l.count++] = {row.front_left, row.front_right, round[0].deg, right->deg};
    l.first_3d = 1;
  }
  for (size_t i = 0; i < round.size(); ++i) {
    const Speaker& left = round[i];
    const Speaker& right = round[(i + 1) % round.size()];
    const double right_deg = right.deg > left.deg ? right.deg : right.deg + 360;
    l.mixes[l.count++] = {left.channel, right.channel, left.deg, right_deg};
  }
  return l;
}
}  // namespace

const SpeakerLayout* speaker_layout(uint32_t channels) {
  static const std::vector<SpeakerLayout> layouts = [] {
    std::vector<SpeakerLayout> all;
    for (const LayoutRow& row : kRows) all.push_back(mixes_of(row));
    return all;
  }();
  for (const SpeakerLayout& l : layouts)
    if (l.channels == channels) return &l;
  return nullptr;
}

}  // namespace dsal
