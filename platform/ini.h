// Private-profile (INI) file access with the semantics of the Windows profile
// functions: section and key names are case-insensitive, a text value is seen up to
// its first 2047 characters, and a write changes only its own line (creating the
// file, the section or the key when missing). A write of a value the key already reads as
// touches nothing, so a read-only file takes it without an error. Each call opens, uses and
// lets go of the file; nothing is cached.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_save.h"

namespace kestova::ini {

inline constexpr size_t kMaxValueChars = 2047;

// Raised when a write cannot be made; what() is "Unable to write to <full path>".
class WriteError : public std::runtime_error {
 public:
  explicit WriteError(const std::string& path, std::string reason = {})
      : std::runtime_error("Unable to write to " + path), path_(path), reason_(std::move(reason)) {}
  const std::string& Path() const { return path_; }
  const std::string& Reason() const { return reason_; }  // the system's words, may be empty

 private:
  std::string path_;
  std::string reason_;
};

// The value of key in section, or def when the file, section or key is missing.
// Surrounding blanks are removed; the result is cut to kMaxValueChars characters (UTF-8
// code points).
std::string ReadString(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& def);

// Reads the value as text and converts it: decimal, or hexadecimal after "0x"/"0X".
// Empty, missing or unconvertible values give def.
int ReadInteger(const std::string& path, const std::string& section, const std::string& key,
                int def);

// Sets key in section to value; nothing is written when the key already reads as value
// (WriteInteger: as the same integer, "0x19" for 25). Throws WriteError when the file cannot
// be written.
// A file it makes is readable by its owner alone unless access says otherwise.
void WriteString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value, NewFileAccess access = NewFileAccess::kOwnerOnly);
void WriteInteger(const std::string& path, const std::string& section, const std::string& key,
                  int value);

// Names of the file's sections in file order, each once; empty when the file cannot be read.
std::vector<std::string> ReadSectionNames(const std::string& path);

// The keys of section with their values as written (quotes kept), in file order; a key that
// appears twice counts once, with the value that ReadString would give.
std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& path,
                                                             const std::string& section);

// True when section holds key, even with an empty value.
bool HasKey(const std::string& path, const std::string& section, const std::string& key);

// The same rules over a whole file image held in memory (the functions above read and
// write the file around these). A leading UTF-8 byte-order mark is skipped when reading
// and kept when writing.
std::string ReadStringFromImage(std::string_view image, const std::string& section,
                                const std::string& key, const std::string& def);
// The image after setting key in section to value.
std::string WriteStringToImage(std::string_view image, const std::string& section,
                               const std::string& key, const std::string& value);

// Text-to-integer rule used by ReadInteger; exposed for tests.
bool ParseInteger(const std::string& text, int& out);

}  // namespace kestova::ini
