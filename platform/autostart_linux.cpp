// Linux implementation of platform/autostart.h: an XDG autostart entry.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/autostart.h"
#include "platform/ini.h"
#include "platform/system.h"

namespace kestova {
namespace {

// The program as one Exec argument: quoted when it holds a reserved character, and escaped
// for the string rules of a desktop entry on top ("\\" for each backslash, "%%" for "%").
std::string ExecArgument(const std::string& program) {
  bool plain = !program.empty();
  for (const char c : program) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '.' || c == '_' || c == '-' || c == '+' ||
                      (static_cast<unsigned char>(c) & 0x80) != 0;
    if (!safe) plain = false;
  }
  std::string out;
  if (!plain) out += '"';
  for (const char c : program) {
    if (c == '%') {
      out += "%%";
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else {
      out += c;
    }
  }
  if (!plain) out += '"';
  return out;
}

// A string value of a desktop entry: only the backslash is escaped.
std::string StringValue(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// An executable file at that path, or of that name in a folder of PATH.
bool Runnable(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t begin = 0; begin <= folders.size();) {
    const size_t end = std::min(folders.find(':', begin), folders.size());
    const std::string folder = folders.substr(begin, end - begin);
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    begin = end + 1;
  }
  return false;
}

}  // namespace

std::string AutostartLocation() {
  return UserConfigDir() + "autostart/kestova-live.desktop";
}

bool AutostartEnabled() {
  const std::string path = AutostartLocation();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  if (ini::ReadString(path, "Desktop Entry", "Hidden", "false") == "true") return false;
  // The desktop skips an entry whose TryExec program is gone (the package was removed).
  const std::string try_exec = ini::ReadString(path, "Desktop Entry", "TryExec", "");
  return try_exec.empty() || Runnable(try_exec);
}

void SetAutostart(bool enabled, const std::string& program) {
  const std::filesystem::path path = AutostartLocation();
  const std::runtime_error failed("Unable to write to " + path.string());
  std::error_code ec;
  if (!enabled) {
    std::filesystem::remove(path, ec);
    if (ec) throw failed;
    return;
  }
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) throw failed;
  // Written beside and renamed over, so a session that starts meanwhile never reads half.
  const std::filesystem::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kestova桌面直播\n"
           "Comment=Stream this screen and its sound to the lesson-recording console\n"
           "Comment[zh_CN]=将本机屏幕和声音实时传给录课导播台\n"
           "TryExec="
        << StringValue(program)
        << "\n"
           "Exec="
        << ExecArgument(program)
        << " --minimized\n"
           "Icon=kestova-live\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
    out.flush();
    if (!out) {
      std::filesystem::remove(part, ec);
      throw failed;
    }
  }
  std::filesystem::rename(part, path, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    throw failed;
  }
}

}  // namespace kestova
