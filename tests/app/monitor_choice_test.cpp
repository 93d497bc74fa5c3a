#include "app/monitor_choice.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

const Monitor kDesk{"DP-1", {0, 0, 1920, 1080}, true};
const Monitor kProjector{"HDMI-1", {1920, 0, 1280, 1024}, false};
const Monitor kThird{"7", {0, 1080, 1024, 768}, false};  // a name that reads like a number

struct ChoiceCase {
  const char* what;
  std::vector<Monitor> monitors;
  std::string setting;
  std::optional<Monitor> expect;
  int number;
  std::string notice;
};

TEST(ChooseMonitor, BySetting) {
  const std::vector<Monitor> two = {kDesk, kProjector};
  const Monitor primary_second{"DP-1", kDesk.rect, false};
  const Monitor projector_primary{"HDMI-1", kProjector.rect, true};
  const ChoiceCase cases[] = {
      {"empty: the primary", two, "", kDesk, 1, ""},
      {"blanks only: the primary", two, "  \t", kDesk, 1, ""},
      {"the primary need not be first",
       {primary_second, projector_primary},
       "",
       projector_primary,
       2,
       ""},
      {"no primary flagged: the first", {primary_second, kProjector}, "", primary_second, 1, ""},
      {"a name", two, "HDMI-1", kProjector, 2, ""},
      {"a name in other case", two, "hdmi-1", kProjector, 2, ""},
      {"a name with blanks around", two, " HDMI-1 ", kProjector, 2, ""},
      {"a number, from 1", two, "2", kProjector, 2, ""},
      {"number 1", two, "1", kDesk, 1, ""},
      {"a name made of digits wins over the number",
       {kDesk, kProjector, kThird},
       "7",
       kThird,
       3,
       ""},
      {"a name not present", two, "HDMI-2", kDesk, 1,
       "设置中的显示器【HDMI-2】不存在，改为采集主显示器【DP-1】"},
      {"number 0", two, "0", kDesk, 1, "设置中的显示器【0】不存在，改为采集主显示器【DP-1】"},
      {"a number past the list", two, "3", kDesk, 1,
       "设置中的显示器【3】不存在，改为采集主显示器【DP-1】"},
      {"a number far past the list", two, "99999999999", kDesk, 1,
       "设置中的显示器【99999999999】不存在，改为采集主显示器【DP-1】"},
      {"a part of a name is no name", two, "HDMI", kDesk, 1,
       "设置中的显示器【HDMI】不存在，改为采集主显示器【DP-1】"},
      {"one screen, the setting names another",
       {kDesk},
       "HDMI-1",
       kDesk,
       1,
       "设置中的显示器【HDMI-1】不存在，改为采集主显示器【DP-1】"},
      {"no screens: the whole desktop",
       {},
       "",
       std::nullopt,
       0,
       "未找到任何显示器，将采集整个桌面"},
      {"no screens, a name set", {}, "HDMI-1", std::nullopt, 0, "未找到任何显示器，将采集整个桌面"},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    const MonitorChoice got = ChooseMonitor(c.monitors, c.setting);
    EXPECT_EQ(got.monitor, c.expect);
    EXPECT_EQ(got.number, c.number);
    EXPECT_EQ(got.notice, c.notice);
  }
}

TEST(ChooseMonitor, ExactNameWinsOverOneInOtherCase) {
  const Monitor upper{"HDMI-1", kDesk.rect, true};
  const Monitor lower{"hdmi-1", kProjector.rect, false};
  EXPECT_EQ(ChooseMonitor({upper, lower}, "hdmi-1").monitor, lower);
  EXPECT_EQ(ChooseMonitor({upper, lower}, "HDMI-1").monitor, upper);
}

struct RechoiceCase {
  const char* what;
  std::vector<Monitor> now;
  std::string setting;
  std::optional<Monitor> current;
  std::optional<Monitor> expect;
  bool reopen;
  std::string notice;
};

TEST(RechooseMonitor, WhenTheListChanges) {
  const Monitor desk_not_primary{"DP-1", kDesk.rect, false};
  const Monitor projector_primary{"HDMI-1", kProjector.rect, true};
  const Monitor projector_bigger{"HDMI-1", {1920, 0, 1920, 1080}, false};
  const RechoiceCase cases[] = {
      {"projector plugged in, primary captured: stays",
       {kDesk, kProjector},
       "",
       kDesk,
       kDesk,
       false,
       ""},
      {"projector unplugged, primary captured: stays", {kDesk}, "", kDesk, kDesk, false, ""},
      {"chosen projector still present: stays",
       {kDesk, kProjector},
       "HDMI-1",
       kProjector,
       kProjector,
       false,
       ""},
      {"chosen projector still present while the primary changes: stays",
       {desk_not_primary, projector_primary},
       "HDMI-1",
       kProjector,
       projector_primary,
       false,
       ""},
      {"chosen projector unplugged: the primary",
       {kDesk},
       "HDMI-1",
       kProjector,
       kDesk,
       true,
       "显示器【HDMI-1】已断开，改为采集主显示器【DP-1】"},
      {"chosen projector back: taken again",
       {kDesk, kProjector},
       "HDMI-1",
       kDesk,
       kProjector,
       true,
       "显示器【HDMI-1】已连接，改为采集该显示器"},
      {"primary changes, setting empty: followed",
       {desk_not_primary, projector_primary},
       "",
       kDesk,
       projector_primary,
       true,
       "主显示器已变为【HDMI-1】，改为采集该显示器"},
      {"primary unplugged, setting empty: the new primary",
       {projector_primary},
       "",
       kDesk,
       projector_primary,
       true,
       "显示器【DP-1】已断开，改为采集主显示器【HDMI-1】"},
      {"a named monitor never present, another plugged in: stays on the primary",
       {kDesk, kProjector},
       "HDMI-2",
       kDesk,
       kDesk,
       false,
       ""},
      {"same monitor, new resolution: reopened",
       {kDesk, projector_bigger},
       "HDMI-1",
       kProjector,
       projector_bigger,
       true,
       "显示器【HDMI-1】的分辨率或位置已改变"},
      {"every screen gone: the whole desktop",
       {},
       "",
       kDesk,
       std::nullopt,
       true,
       "未找到任何显示器，将采集整个桌面"},
      {"screens back after none: the primary",
       {kDesk},
       "",
       std::nullopt,
       kDesk,
       true,
       "主显示器已变为【DP-1】，改为采集该显示器"},
  };
  for (const RechoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    const MonitorRechoice got = RechooseMonitor(c.now, c.setting, c.current);
    EXPECT_EQ(got.choice.monitor, c.expect);
    EXPECT_EQ(got.reopen, c.reopen);
    EXPECT_EQ(got.choice.notice, c.notice);
  }
}

TEST(CaptureStartLine, NamesTheMonitorItsNumberAndSize) {
  EXPECT_EQ(CaptureStartLine(ChooseMonitor({kDesk, kProjector}, "")),
            "开始采集第1个显示器【DP-1】（主显示器）的画面，分辨率为1920x1080");
  EXPECT_EQ(CaptureStartLine(ChooseMonitor({kDesk, kProjector}, "2")),
            "开始采集第2个显示器【HDMI-1】的画面，分辨率为1280x1024");
  EXPECT_EQ(CaptureStartLine(ChooseMonitor({}, "")), "开始采集整个桌面的画面");
}

}  // namespace
}  // namespace kestova
