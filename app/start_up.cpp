#include "app/start_up.h"

#include <utility>

#include "app/desktop.h"
#include "app/resolution_dialog.h"

namespace kestova {
namespace {

// The video parameters the link is set up with, by the resolution chosen at start.
struct VideoParameters {
  int32_t frame_rate, width, height, bit_rate;
};
constexpr VideoParameters k1080p{30, 1920, 1080, 3 * 1048576};
constexpr VideoParameters k720p{30, 1280, 720, 2 * 1048576};

}  // namespace

StartUp::StartUp(Desktop& desktop, QWidget* window, Hooks hooks)
    : desktop_(desktop), window_(window), hooks_(std::move(hooks)) {}

bool StartUp::Run() {
  is_1080p_ = false;
  notices_.clear();
  ChooseResolution();
  // An end asked for while a question was open skips everything after it.
  return !desktop_.EndRequested() && StartServices();
}

void StartUp::ShowNotices() {
  for (const Notice& n : notices_) desktop_.ShowNotice(window_, n.text, n.icon);
  notices_.clear();
}

void StartUp::ChooseResolution() {
  std::string unknown;
  const ResolutionSetting setting = ReadResolutionSetting(desktop_.SettingsPath(), &unknown);
  if (!unknown.empty()) {
    hooks_.status(QStringLiteral("[Capture] Resolution=") + QString::fromStdString(unknown) +
                      QStringLiteral(" 无法识别（可用 ask、1080p、720p），启动时询问分辨率"),
                  false);
  }
  const DisplaySize display = desktop_.PrimaryDisplaySize();
  if (display.width < 1920 || display.height < 1080) {
    ExplainSmallDisplay(setting);
  } else if (setting != ResolutionSetting::kAsk) {
    is_1080p_ = setting == ResolutionSetting::k1080p;
  } else {
    const ResolutionAnswer answer = desktop_.ChooseResolution(window_);
    is_1080p_ = answer.is_1080p;
    if (answer.by_itself) {
      hooks_.status(QStringLiteral("分辨率选择%1秒内无人回答，已自动选定%2")
                        .arg(ResolutionDialog::kAnswerTime.count())
                        .arg(is_1080p_ ? QStringLiteral("1920x1080") : QStringLiteral("1280x720")),
                    false);
    }
  }
}

// The display cannot give 1080p whatever is set; a chosen 720p needs no explanation.
void StartUp::ExplainSmallDisplay(ResolutionSetting setting) {
  if (setting == ResolutionSetting::k720p) return;
  notices_.push_back({QStringLiteral("由于本机屏幕分辨率影响，系统将录制1280x720的视频。\n"
                                     "如不满意当前选择，请增加屏幕分辨率，\n"
                                     "最好将屏幕分辨率调到长宽比为16:9，如1280x720或"
                                     "1920x1080像素，否则录制图像会变形！"),
                      QMessageBox::NoIcon});
}

bool StartUp::StartServices() {
  settings_ = LoadSettings(desktop_.SettingsPath(), [this] { return desktop_.LocalAddresses(); });
  MakeSession();
  const VideoParameters& v = is_1080p_ ? k1080p : k720p;
  if (!HandleSetUpResult(session_->SetUp(v.frame_rate, v.width, v.height, v.bit_rate))) {
    return false;
  }
  StartSession();
  return true;
}

void StartUp::MakeSession() {
  session_ = std::make_unique<LiveSession>(
      desktop_.MakeSourceFactory(),
      [this](const std::string& text) { hooks_.status(QString::fromStdString(text), false); },
      desktop_.ConsolePort());
  session_->SetStationID(settings_->stationId.toStdString());
  if (const QString notice = AllowListNotice(*settings_); !notice.isEmpty()) {
    hooks_.status(notice, false);
  }
  session_->SetAllowList(settings_->consoleAllow);
  session_->SetMonitors(desktop_.Monitors(), settings_->captureMonitor);
}

bool StartUp::HandleSetUpResult(int result) {
  // The set-up may have waited for the desktop's screen-sharing question; nothing starts
  // after an end asked for meanwhile (the teardown stops what exists).
  if (desktop_.EndRequested()) return false;
  if (result == -2 || result == -1) {
    // Cleared before the box, so nothing that runs meanwhile or in the teardown reaches the
    // half-built session.
    std::unique_ptr<LiveSession> half_built = std::move(session_);
    desktop_.ShowMessage(
        window_,
        result == -2
            ? QStringLiteral("初始化系统【视频服务】出错，软件将退出。")
            : QStringLiteral("初始化系统【网络服务】出错，软件将退出，重启操作系统能解决此问题。"),
        QMessageBox::Critical);
    desktop_.EndAtOnce(std::move(half_built), kExitSetUpFailed);
    return false;
  }
  if (result == -3) {
    // With the sound switched off the failure costs nothing now: the log and the settings
    // page say it, no box.
    const QString text = QStringLiteral("初始化【音频服务】出错，将无法采集音频。");
    hooks_.status(text, false);
    if (settings_->bAudio) notices_.push_back({text, QMessageBox::Information});
  }
  return true;
}

void StartUp::StartSession() {
  int32_t capture_rate = 0;
  int32_t output_rate = 0;
  if (session_->GetRates(capture_rate, output_rate) == -1) {
    // The session goes on without a screen capture it could not make; say so where it shows.
    hooks_.status(QStringLiteral("视频采集未能启动，无法向导播台提供视频"), true);
  }
  session_->SetOutputRate(settings_->nFrameRate);
  session_->SetLiveStateHandler([this](const LiveState&) { hooks_.live_state_changed(); });
  hooks_.live_state_changed();
  session_->Start();
  // Unticked, the session's sound is off as made; ticked, the click switches it on.
  hooks_.apply_stored_sound(settings_->bAudio);
}

}  // namespace kestova
