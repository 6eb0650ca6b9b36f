#include "suppression/channel_levels.h"

#include <gtest/gtest.h>

#include <vector>

namespace osdenoise {
namespace {

// A frame without a level keeps the last one kept, the first frame 0; the
// counts are of the frames whose own search found one.
TEST(ChannelLevels, FrameWithoutLevelKeepsTheLastOne) {
  ChannelLevels channel;
  channel.fKeep(false, 9.0);
  channel.fKeep(true, 0.5);
  channel.fKeep(false, 9.0);
  channel.fKeep(true, 0.25);
  channel.fKeep(false, 9.0);
  std::vector<double> levels;
  for (std::int64_t f = 0; f < channel.fCount(); ++f) levels.push_back(channel.fAt(f));
  EXPECT_EQ(levels, (std::vector<double>{0.0, 0.5, 0.5, 0.25, 0.25}));
  EXPECT_EQ(channel.FirstFound, 1);
  EXPECT_EQ(channel.FramesWithLevel, 2);
}

TEST(ChannelLevels, SilentTailTakesItsLevelOrTheLastOne) {
  ChannelLevels found;
  found.fKeep(false, 0.0);
  found.fKeepSilentTail(true, 0.125, 4);
  EXPECT_EQ(found.FirstFound, 1);
  EXPECT_EQ(found.FramesWithLevel, 4);
  EXPECT_EQ(found.fAt(0), 0.0);
  EXPECT_EQ(found.fAt(4), 0.125);

  ChannelLevels kept;
  kept.fKeep(true, 0.5);
  kept.fKeepSilentTail(false, 0.125, 3);
  EXPECT_EQ(kept.FramesWithLevel, 1);
  EXPECT_EQ(kept.Tail.Level, 0.5);
  EXPECT_EQ(kept.Tail.Frames, 3);
  EXPECT_EQ(kept.fAt(3), 0.5);

  ChannelLevels none;
  none.fKeepSilentTail(false, 0.125, 2);
  EXPECT_EQ(none.FirstFound, -1);
  EXPECT_EQ(none.Tail.Level, 0.0);
}

}  // namespace
}  // namespace osdenoise
