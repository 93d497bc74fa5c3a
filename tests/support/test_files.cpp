#include "tests/support/test_files.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/utf8_path.h"

namespace kestova::testing {

namespace fs = std::filesystem;

std::string Separator() {
  return fs::path::preferred_separator == L'\\' ? "\\" : "/";
}

TempDir::TempDir() {
  const fs::path base = fs::temp_directory_path();
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = base / ("kestova-test." + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = Utf8Text(p) + Separator();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + Utf8Text(base));
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(Utf8Path(path_), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(Utf8Path(path_), ec);
}

std::string TempDir::Folder(const std::string& name) const {
  fs::create_directories(Utf8Path(path_ + name));
  return path_ + name + Separator();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
  out << content;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(Utf8Path(path), ec);
}

}  // namespace kestova::testing
