#include "platform/ini.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_save.h"
#include "platform/utf8_path.h"

namespace kestova::ini {
namespace {

std::string Trim(const std::string& s) {
  const auto not_blank = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r'; };
  auto b = std::find_if(s.begin(), s.end(), not_blank);
  auto e = std::find_if(s.rbegin(), s.rend(), not_blank).base();
  return b < e ? std::string(b, e) : std::string();
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Cuts a UTF-8 text after max code points.
std::string CutChars(const std::string& s, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == max) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A file image cut into lines at each '\n'.
struct Lines {
  std::vector<std::string> lines;
  bool bom = false;  // the image began with a UTF-8 byte-order mark, taken off the first line
};

Lines SplitImage(std::string_view image) {
  Lines l;
  for (size_t at = 0; at < image.size();) {
    const size_t end = std::min(image.find('\n', at), image.size());
    l.lines.emplace_back(image.substr(at, end - at));
    at = end + 1;
  }
  // Several editors save a byte-order mark; it is not part of the first line.
  if (!l.lines.empty() && l.lines.front().starts_with(kUtf8Bom)) {
    l.lines.front().erase(0, kUtf8Bom.size());
    l.bom = true;
  }
  return l;
}

std::optional<Lines> ReadLines(const std::string& path) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream image;
  image << in.rdbuf();
  return SplitImage(image.view());
}

std::optional<std::string> SectionName(const std::string& line) {
  const std::string t = Trim(line);
  if (t.size() >= 2 && t.front() == '[') {
    const size_t close = t.find(']');
    if (close != std::string::npos) return Trim(t.substr(1, close - 1));
  }
  return std::nullopt;
}

// Splits "key=value"; comment lines and lines without '=' have no key.
std::optional<std::pair<std::string, std::string>> KeyValue(const std::string& line) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] == ';') return std::nullopt;
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return std::make_pair(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
}

// Calls visit(key, value) for each key line of section, wherever in the file the section is
// opened, in file order, until visit returns false.
template <class Visit>
void VisitSection(const Lines& l, const std::string& section, Visit visit) {
  bool in_section = false;
  for (const std::string& line : l.lines) {
    if (auto name = SectionName(line)) {
      in_section = EqualNoCase(*name, section);
      continue;
    }
    if (!in_section) continue;
    if (auto kv = KeyValue(line); kv && !visit(kv->first, kv->second)) return;
  }
}

// The value of key's first line in section, as written; nullopt when there is none.
std::optional<std::string> FindEntry(const Lines& l, const std::string& section,
                                     const std::string& key) {
  std::optional<std::string> found;
  VisitSection(l, section, [&](const std::string& k, const std::string& v) {
    if (EqualNoCase(k, key)) found = v;
    return !found;
  });
  return found;
}

// The profile functions drop one pair of surrounding quotes.
std::string Unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return v;
}

std::string FindValue(const Lines& l, const std::string& section, const std::string& key,
                      const std::string& def) {
  std::optional<std::string> v = FindEntry(l, section, key);
  if (!v) return CutChars(def, kMaxValueChars);
  return CutChars(Unquote(*v), kMaxValueChars);
}

// The file image after setting key in section to value.
std::string Edit(Lines l, const std::string& section, const std::string& key,
                 const std::string& value) {
  std::vector<std::string>& lines = l.lines;
  const bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
  const std::string eol = crlf ? "\r" : "";
  const std::string entry = key + "=" + value + eol;

  std::optional<size_t> section_line;
  std::optional<size_t> section_end;  // one past the last non-blank line of the section
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    if (auto name = SectionName(lines[i])) {
      if (section_line) break;  // the next section begins
      if (EqualNoCase(*name, section)) {
        section_line = i;
        section_end = i + 1;
      }
      continue;
    }
    if (!section_line) continue;
    if (!Trim(lines[i]).empty()) section_end = i + 1;
    if (auto kv = KeyValue(lines[i]); kv && EqualNoCase(kv->first, key)) {
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    if (section_line) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*section_end), entry);
    } else {
      lines.push_back("[" + section + "]" + eol);
      lines.push_back(entry);
    }
  }

  std::string image(l.bom ? kUtf8Bom : "");
  for (const std::string& line : lines) image += line + '\n';
  return image;
}

}  // namespace

std::string ReadString(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& def) {
  const auto lines = ReadLines(path);
  if (!lines) return CutChars(def, kMaxValueChars);
  return FindValue(*lines, section, key, def);
}

std::string ReadStringFromImage(std::string_view image, const std::string& section,
                                const std::string& key, const std::string& def) {
  return FindValue(SplitImage(image), section, key, def);
}

bool ParseInteger(const std::string& text, int& out) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (t[i] == '-' || t[i] == '+') {
    negative = t[i] == '-';
    ++i;
  }
  int base = 10;
  if (t.size() - i > 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= t.size()) return false;
  long long value = 0;
  for (; i < t.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(t[i]));
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return false;
    value = value * base + digit;
    // Hexadecimal may spell a full 32-bit pattern (0xFFFFFFFF is -1), decimal may not.
    if (value > (base == 16 ? 0xFFFFFFFFLL : static_cast<long long>(INT_MAX) + 1)) return false;
  }
  if (base == 16 && value > INT_MAX) value -= 0x100000000LL;
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

int ReadInteger(const std::string& path, const std::string& section, const std::string& key,
                int def) {
  int v = def;
  return ParseInteger(ReadString(path, section, key, ""), v) ? v : def;
}

void WriteString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value, NewFileAccess access) {
  const Lines before = ReadLines(path).value_or(Lines{});
  // A value that reads back the same is not written: a file the user may not change (or a
  // full disk) then stops nothing that only stores what is already there.
  if (const std::optional<std::string> old = FindEntry(before, section, key);
      old && Unquote(*old) == Unquote(Trim(value))) {
    return;
  }
  // Written beside and renamed over: a full disk leaves the old file whole, not cut short.
  const std::string image = Edit(before, section, key, value);
  std::string reason;
  if (!SaveFile(path, image, access, &reason)) throw WriteError(path, reason);
}

std::string WriteStringToImage(std::string_view image, const std::string& section,
                               const std::string& key, const std::string& value) {
  return Edit(SplitImage(image), section, key, value);
}

std::vector<std::string> ReadSectionNames(const std::string& path) {
  std::vector<std::string> names;
  const Lines l = ReadLines(path).value_or(Lines{});
  for (const std::string& line : l.lines) {
    auto name = SectionName(line);
    if (!name) continue;
    const bool seen = std::any_of(names.begin(), names.end(),
                                  [&](const std::string& n) { return EqualNoCase(n, *name); });
    if (!seen) names.push_back(*name);
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& path,
                                                             const std::string& section) {
  std::vector<std::pair<std::string, std::string>> entries;
  VisitSection(
      ReadLines(path).value_or(Lines{}), section, [&](const std::string& k, const std::string& v) {
        const bool seen = std::any_of(entries.begin(), entries.end(),
                                      [&](const auto& e) { return EqualNoCase(e.first, k); });
        if (!seen) entries.emplace_back(k, v);
        return true;
      });
  return entries;
}

bool HasKey(const std::string& path, const std::string& section, const std::string& key) {
  const auto lines = ReadLines(path);
  return lines && FindEntry(*lines, section, key).has_value();
}

void WriteInteger(const std::string& path, const std::string& section, const std::string& key,
                  int value) {
  // "0x19" already holds 25: left as written.
  int old = 0;
  if (HasKey(path, section, key) && ParseInteger(ReadString(path, section, key, ""), old) &&
      old == value) {
    return;
  }
  WriteString(path, section, key, std::to_string(value));
}

}  // namespace kestova::ini
