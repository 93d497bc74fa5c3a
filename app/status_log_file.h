// The status log kept on disk as well: every numbered line of the window, appended as it is
// written, so that what happened during an unattended lesson can still be read after the
// program ended. Bounded: when the file would pass max_bytes it becomes <file>.1 (replacing
// the older one) and a fresh file begins, so at most two files of about max_bytes exist.
// Main thread only.
#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace kestova {

inline constexpr int64_t kStatusLogFileBytes = 1 << 20;

class StatusLogFile {
 public:
  explicit StatusLogFile(std::string path, int64_t max_bytes = kStatusLogFileBytes);

  // Appends line and a line end. False when the file cannot be opened or written; the
  // caller says so once.
  bool Append(const QString& line);
  const std::string& Path() const { return path_; }

 private:
  bool Open();

  std::string path_;
  int64_t max_bytes_;
  std::unique_ptr<QFile> file_;
};

// Where the log file lives. The package's build (installed) keeps it in the user's state
// folder, <state_home or home/.local/state>/kestova-live/status.log (a relative state_home
// is ignored, as the base-directory rules say); a hand-built copy, and one without a home,
// beside its settings file.
std::string ChooseStatusLogPath(bool installed, const std::string& settings_file,
                                const std::string& state_home, const std::string& home);

// This build's place on this machine.
std::string ProgramStatusLogPath(const std::string& settings_file);

}  // namespace kestova
