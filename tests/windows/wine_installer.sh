#!/usr/bin/env bash
# The installers of ./package-windows under Wine, inside sandbox.sh --xvfb: the NSIS setup
# installs silently (/S) into Program Files, and with /AUTOSTART into a folder of its own
# with a Chinese name; each puts the program, the deployed settings and the installed mark
# there, a Start-menu entry and an Add/Remove Programs entry, and the start at login only
# when asked. The installed program starts and keeps its settings in %APPDATA%, filled from
# the deployed file. The uninstaller removes all of it but the user's settings. The MSI
# installs and removes itself by msiexec the same way.
#
#   wine_installer.sh WIN_BUILD LINUX_BUILD EXE PACKAGE_DIR
. "$(dirname "${BASH_SOURCE[0]}")/wine_common.sh"
package_dir=$(realpath "$4")
version=$(sed -n 's/^project(kestova_live VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
setup=$package_dir/kestova-live-$version-setup.exe
msi=$package_dir/kestova-live-$version.msi
deployed=$src/packaging/onvif.ini
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
user_menu="$appdata/Microsoft/Windows/Start Menu/Programs"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
[ -f "$setup" ] && [ -f "$msi" ] || fail "no installers in $package_dir (./package-windows)"
echo "setup $(du -k "$setup" | cut -f1) KiB, MSI $(du -k "$msi" | cut -f1) KiB"

unix_path() {  # C:\a\b -> the prefix's drive_c/a/b
  local p=${1#C:\\}
  echo "$drive_c/${p//\\//}"
}
# The start at login value, or nothing.
run_value() {
  win_text 30 reg query "$run_key" /v kestova-live 2>/dev/null |
    sed -n 's/^ *kestova-live *REG_SZ *//p'
}
# Whether Add/Remove Programs lists an entry named $1.
listed() { win_text 30 uninstaller --list | grep -qF "|||$1"; }

# Waits up to 20 s times the scale for the path to go.
wait_gone() {
  for _ in $(seq $((200 * scale))); do
    [ ! -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# The files one installation put in folder $1 (Windows path) and its menu entry $2 in the
# menu $3.
check_installed() {
  local dir
  dir=$(unix_path "$1")
  cmp -s "$exe" "$dir/kestova-live.exe" || fail "$1: the program is not there"
  cmp -s "$deployed" "$dir/onvif.ini" || fail "$1: the deployed settings are not there"
  cmp -s /usr/share/qt6/translations/qtbase_zh_CN.qm "$dir/translations/qtbase_zh_CN.qm" ||
    fail "$1: Qt's Chinese texts are not there"
  [ -f "$dir/kestova-live.installed" ] && [ ! -s "$dir/kestova-live.installed" ] ||
    fail "$1: no empty mark kestova-live.installed"
  [ -f "$3/$2.lnk" ] || fail "$1: no Start-menu entry $2"
}

# The unit tests run in the booted prefix this one is copied from, and the program's own
# start-at-login box may have left its value there.
win 30 reg delete "$run_key" /v kestova-live /f >/dev/null 2>&1 || true
[ -z "$(run_value)" ] || fail "the start at login cannot be cleared before the installation"

# name | setup options | folder | start at login
cases=(
  "Program Files||C:\\Program Files\\Kestova Desktop Live|"
  "own folder, start at login|/AUTOSTART /D=C:\\直播\\Kestova|C:\\直播\\Kestova|yes"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name options folder autostart <<<"$c"
  dir=$(unix_path "$folder")
  t0=$(now_ms)
  # shellcheck disable=SC2086 # the options are words
  win 60 "$setup" /S $options || fail "$name: the setup ended with code $?"
  echo "$name: installed in $(($(now_ms) - t0)) ms"
  check_installed "$folder" "$app_title" "$menu"
  [ -f "$dir/uninstall.exe" ] || fail "$name: no uninstaller"
  listed "$app_title" || fail "$name: not in Add/Remove Programs"
  quiet=$(win_text 30 reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kestova-live' \
    /v QuietUninstallString | sed -n 's/^ *QuietUninstallString *REG_SZ *//p')
  [ "$quiet" = "\"$folder\\uninstall.exe\" /S" ] || fail "$name: its silent removal is \"$quiet\""
  if [ -n "$autostart" ]; then
    [ "$(run_value)" = "\"$folder\\kestova-live.exe\"" ] ||
      fail "$name: the start at login is \"$(run_value)\""
  else
    [ -z "$(run_value)" ] || fail "$name: start at login though not asked for: $(run_value)"
  fi

  if [ -z "$autostart" ]; then
    # The installed program keeps each user's settings in %APPDATA%, made from the deployed
    # file at its start, and leaves the deployed file as it is.
    rm -rf "$appdata/kestova-live"
    start_program "$dir/kestova-live.exe" 60 "$work/installed.log"
    user_ini=$appdata/kestova-live/onvif.ini
    [ -f "$user_ini" ] || fail "$name: no settings in %APPDATA%\\kestova-live"
    grep -qx 'sAsk=KESTOVA-WHERE-IS-LIVE' "$user_ini" ||
      fail "$name: the user's settings were not filled from the deployed file"
    grep -q '^sID=.' "$user_ini" || fail "$name: the user's settings hold no station ID"
    close_program
    cmp -s "$deployed" "$dir/onvif.ini" || fail "$name: the program changed the deployed settings"
    [ ! -e "$dir/program.log" ] || fail "$name: something wrote beside the installed program"
  fi

  t0=$(now_ms)
  # The uninstaller runs on from a copy of itself in the temporary folder, so the end is
  # the folder's going.
  win 60 "$dir/uninstall.exe" /S || fail "$name: the uninstaller ended with code $?"
  wait_gone "$dir" || fail "$name: the uninstaller left $(ls -A "$dir" | tr '\n' ' ')"
  echo "$name: removed in $(($(now_ms) - t0)) ms"
  [ ! -e "$menu/$app_title.lnk" ] || fail "$name: the Start-menu entry stayed"
  ! listed "$app_title" || fail "$name: still in Add/Remove Programs"
  [ -z "$(run_value)" ] || fail "$name: the start at login stayed"
done
[ -f "$appdata/kestova-live/onvif.ini" ] || fail "the removal took the user's own settings"

# The MSI, with the start at login (ADDLOCAL=ALL).
msi_win="Z:${msi//\//\\}"
folder='C:\Program Files\Kestova Desktop Live'
t0=$(now_ms)
win 120 msiexec /i "$msi_win" /qn ADDLOCAL=ALL || fail "msiexec /i ended with code $?"
echo "MSI: installed in $(($(now_ms) - t0)) ms"
# Wine's msiexec puts the entry into the menu of the user who installs, also for every user.
check_installed "$folder" "Kestova Desktop Live" "$user_menu"
listed "Kestova Desktop Live" || fail "MSI: not in Add/Remove Programs"
[ "$(run_value)" = "\"$folder\\kestova-live.exe\"" ] || fail "MSI: the start at login is \"$(run_value)\""
t0=$(now_ms)
win 120 msiexec /x "$msi_win" /qn || fail "msiexec /x ended with code $?"
echo "MSI: removed in $(($(now_ms) - t0)) ms"
[ ! -e "$(unix_path "$folder")" ] || fail "MSI: the removal left $(ls -A "$(unix_path "$folder")")"
[ ! -e "$user_menu/Kestova Desktop Live.lnk" ] || fail "MSI: the Start-menu entry stayed"
! listed "Kestova Desktop Live" || fail "MSI: still in Add/Remove Programs"
[ -z "$(run_value)" ] || fail "MSI: the start at login stayed"
echo "the installers under Wine passed"
