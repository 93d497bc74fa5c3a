#include "app/status_log_file.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kestova {
namespace {

constexpr bool kInstalledLayout = KESTOVA_INSTALLED_LAYOUT != 0;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

StatusLogFile::StatusLogFile(std::string path, int64_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {}

bool StatusLogFile::Open() {
  const QString path = QString::fromStdString(path_);
  QDir().mkpath(QFileInfo(path).absolutePath());
  file_ = std::make_unique<QFile>(path);
  if (file_->open(QIODevice::WriteOnly | QIODevice::Append)) return true;
  file_.reset();
  return false;
}

bool StatusLogFile::Append(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  if (!file_ && !Open()) return false;
  if (file_->size() > 0 && file_->size() + bytes.size() > max_bytes_) {
    file_.reset();
    std::error_code ec;
    std::filesystem::rename(path_, path_ + ".1", ec);  // replaces the older one
    if (ec) std::filesystem::remove(path_, ec);
    if (!Open()) return false;
  }
  // Flushed at once: a program that is killed keeps every line it wrote.
  return file_->write(bytes) == bytes.size() && file_->flush();
}

std::string ChooseStatusLogPath(bool installed, const std::string& settings_file,
                                const std::string& state_home, const std::string& home) {
  if (installed) {
    std::string dir;
    if (!state_home.empty() && state_home.front() == '/') {
      dir = state_home;
    } else if (!home.empty()) {
      dir = home + (home.back() == '/' ? "" : "/") + ".local/state";
    }
    if (!dir.empty()) return dir + (dir.back() == '/' ? "" : "/") + "kestova-live/status.log";
  }
  return (std::filesystem::path(settings_file).parent_path() / "status.log").string();
}

std::string ProgramStatusLogPath(const std::string& settings_file) {
  return ChooseStatusLogPath(kInstalledLayout, settings_file, Env("XDG_STATE_HOME"), Env("HOME"));
}

}  // namespace kestova
