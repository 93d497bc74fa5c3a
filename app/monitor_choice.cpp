#include "app/monitor_choice.h"

#include <algorithm>
#include <cctype>

namespace kestova {
namespace {

std::string Trimmed(const std::string& s) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto b = std::find_if_not(s.begin(), s.end(), blank);
  const auto e = std::find_if_not(s.rbegin(), s.rend(), blank).base();
  return b < e ? std::string(b, e) : std::string();
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Index into monitors, or -1.
int Primary(const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return -1;
  const auto it =
      std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
  return it == monitors.end() ? 0 : static_cast<int>(it - monitors.begin());
}

int Named(const std::vector<Monitor>& monitors, const std::string& setting) {
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].name == setting) return static_cast<int>(i);
  }
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (SameIgnoringCase(monitors[i].name, setting)) return static_cast<int>(i);
  }
  if (setting.empty() || setting.size() > 3 ||
      !std::all_of(setting.begin(), setting.end(),
                   [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return -1;
  }
  const int n = std::stoi(setting);
  return n >= 1 && n <= static_cast<int>(monitors.size()) ? n - 1 : -1;
}

MonitorChoice At(const std::vector<Monitor>& monitors, int index) {
  if (index < 0) return {};
  return {monitors[static_cast<size_t>(index)], index + 1, {}};
}

std::string Label(const Monitor& m) {
  return "【" + m.name + "】";
}

}  // namespace

MonitorChoice ChooseMonitor(const std::vector<Monitor>& monitors, const std::string& setting) {
  const std::string wanted = Trimmed(setting);
  if (monitors.empty()) {
    MonitorChoice none;
    none.notice = "未找到任何显示器，将采集整个桌面";
    return none;
  }
  if (wanted.empty()) return At(monitors, Primary(monitors));
  if (const int i = Named(monitors, wanted); i >= 0) return At(monitors, i);
  MonitorChoice c = At(monitors, Primary(monitors));
  c.notice = "设置中的显示器【" + wanted + "】不存在，改为采集主显示器" + Label(*c.monitor);
  return c;
}

MonitorRechoice RechooseMonitor(const std::vector<Monitor>& monitors, const std::string& setting,
                                const std::optional<Monitor>& current) {
  MonitorRechoice r;
  r.choice = ChooseMonitor(monitors, setting);
  const std::optional<Monitor>& now = r.choice.monitor;
  const bool same_rect =
      (now.has_value() == current.has_value()) && (!now.has_value() || now->rect == current->rect);
  const bool same_monitor = now.has_value() && current.has_value() && now->name == current->name;
  r.reopen = !same_rect;
  if (!now.has_value()) return r;  // the notice of the empty list stands

  const bool setting_empty = Trimmed(setting).empty();
  const bool current_present =
      current.has_value() && std::any_of(monitors.begin(), monitors.end(),
                                         [&](const Monitor& m) { return m.name == current->name; });
  if (same_monitor) {
    r.choice.notice.clear();
    if (r.reopen) r.choice.notice = "显示器" + Label(*now) + "的分辨率或位置已改变";
  } else if (current.has_value() && !current_present) {
    r.choice.notice = "显示器" + Label(*current) + "已断开，改为采集" +
                      (now->primary ? "主显示器" : "显示器") + Label(*now);
  } else if (setting_empty) {
    r.choice.notice = "主显示器已变为" + Label(*now) + "，改为采集该显示器";
  } else if (r.choice.notice.empty()) {
    r.choice.notice = "显示器" + Label(*now) + "已连接，改为采集该显示器";
  }
  return r;
}

std::string CaptureStartLine(const MonitorChoice& choice) {
  if (!choice.monitor.has_value()) return "开始采集整个桌面的画面";
  const Monitor& m = *choice.monitor;
  return "开始采集第" + std::to_string(choice.number) + "个显示器" + Label(m) +
         (m.primary ? "（主显示器）" : "") + "的画面，分辨率为" + std::to_string(m.rect.width) +
         "x" + std::to_string(m.rect.height);
}

}  // namespace kestova
