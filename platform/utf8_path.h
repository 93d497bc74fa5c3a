// The program keeps its paths as UTF-8 text. Handed to the C++ library as plain char text,
// Windows reads the bytes in the ANSI code page, so a folder such as D:\直播\ is not found;
// a path made from UTF-8 reaches the system intact on every OS.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestova {

inline std::filesystem::path Utf8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8Text(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace kestova
