#include "platform/picture_repeater.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kestova {
namespace {

std::shared_ptr<const ScreenPicture> Picture(int width) {
  auto p = std::make_shared<ScreenPicture>();
  p->width = width;
  return p;
}

TEST(PictureRepeaterTest, RepeatsTheNewestPictureAtEachSlot) {
  PictureRepeater r(1000);
  r.Push(Picture(1));
  r.Push(Picture(2));  // replaces the one not yet taken
  auto first = r.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->picture->width, 2);
  auto previous_slot = first->slot;
  for (int i = 0; i < 20; ++i) {
    auto o = r.Next();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->picture, first->picture) << "repeated";
    EXPECT_EQ(o->slot - previous_slot, std::chrono::milliseconds(1)) << "slots keep the rate";
    previous_slot = o->slot;
  }
  r.Push(Picture(3));
  auto fresh = r.Next();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->picture->width, 3);

  r.SetRate(500);  // from the next slot on
  auto slower = r.Next();
  ASSERT_TRUE(slower);
  EXPECT_EQ(slower->slot - fresh->slot, std::chrono::milliseconds(2));
}

TEST(PictureRepeaterTest, CloseEndsAWaitBeforeTheFirstPictureAndBetweenSlots) {
  for (bool with_picture : {false, true}) {
    PictureRepeater r(1);  // a slot a second: the second Next waits
    if (with_picture) {
      r.Push(Picture(1));
      ASSERT_TRUE(r.Next());
    }
    auto waiting = std::async(std::launch::async, [&] { return r.Next(); });
    r.Close();
    EXPECT_FALSE(waiting.get().has_value()) << with_picture;
    r.Push(Picture(2));
    EXPECT_FALSE(r.Next().has_value()) << "closed stays closed";
  }
}

TEST(PictureRepeaterTest, ALateConsumerGetsTheMissedSlotsButNotMoreThanASecond) {
  PictureRepeater r(100);
  r.Push(Picture(1));
  const auto first = r.Next()->slot;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Behind by 149 slots, more than a second: the schedule starts again from now.
  auto o = r.Next();
  ASSERT_TRUE(o);
  EXPECT_GE(o->slot - first, std::chrono::milliseconds(1500));
  const auto restart = o->slot;
  EXPECT_EQ(r.Next()->slot - restart, std::chrono::milliseconds(10));
}

}  // namespace
}  // namespace kestova
