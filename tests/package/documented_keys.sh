#!/usr/bin/env bash
# Every settings key the program reads is documented where an administrator looks: in the
# deployed /etc file (packaging/onvif.ini, under its section, with a Chinese and an English
# comment) and in the manual page (packaging/kestova-live.1, under its section). The keys
# are found in the sources, so a new key without its documentation fails here.
#
#   documented_keys.sh SOURCE_DIR
set -euo pipefail

src=$1
ini=$src/packaging/onvif.ini
man=$src/packaging/kestova-live.1
cd "$src"
# ini::ReadString(path, "Section", "Key", ...) and the like, also wrapped over lines; the
# autostart entry's own file is not onvif.ini.
pairs=$(perl -0777 -ne 'while (/ini::Read\w+\(\s*[^,()]+,\s*"([^"]+)",\s*"([^"]+)"/g) { print "$1 $2\n" }' \
  $(git ls-files 'app/*.cpp' 'platform/*.cpp' 'update/*.cpp' 'console/*.cpp' 'discovery/*.cpp' \
    'media/*.cpp') | grep -v '^Desktop Entry ' | sort -u)
[ -n "$pairs" ] || { echo "FAILED: no settings keys found in the sources" >&2; exit 1; }

failed=0
while read -r section key; do
  # The lines from [section] to the next section, in the /etc file and in the manual.
  in_ini=$(awk -v s="[$section]" 'tolower($0) == tolower(s) { on = 1; next } /^\[/ { on = 0 } on' "$ini")
  in_man=$(awk -v s=".SS [$section]" 'tolower($0) == tolower(s) { on = 1; next } /^\.S[SH] / { on = 0 } on' "$man")
  grep -qiE "^;? ?$key[=：:]" <<<"$in_ini" ||
    { echo "FAILED: [$section] $key is not in $ini" >&2; failed=1; continue; }
  # Its comment in both languages: a line of Chinese and one of English that name it (a
  # commented default, ";Key=value", has no space after the ;).
  comments=$(grep -iP "^; .*\b$key\b" <<<"$in_ini" || true)
  grep -qP '[\x{4e00}-\x{9fff}]' <<<"$comments" ||
    { echo "FAILED: [$section] $key has no Chinese comment in $ini" >&2; failed=1; }
  grep -qvP '[\x{4e00}-\x{9fff}]' <<<"$comments" ||
    { echo "FAILED: [$section] $key has no English comment in $ini" >&2; failed=1; }
  grep -qiE "^\.BR? $key( |$)" <<<"$in_man" ||
    { echo "FAILED: [$section] $key is not in $man" >&2; failed=1; }
done <<<"$pairs"
[ "$failed" -eq 0 ] || exit 1
echo "every settings key is documented"
