#!/usr/bin/env bash
# Checks of the Windows installer under Wine, in a Windows prefix of its own.
#   installer_check.sh STEP SETUP_EXE WORK_DIR VERSION
# STEP "install" makes a fresh prefix in WORK_DIR, plants the user's own data
# and installs with /S (twice: the second time over the first, as an update
# does); the other steps look at the installation; "uninstall" removes it
# with the quiet uninstall command Apps would run.
set -euo pipefail

step=$1 setup=$2 work=$3 version=$4
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvalo'
drive_c="$WINEPREFIX/drive_c"
install_dir="$drive_c/Program Files/Korvalo"
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Korvalo.lnk"
# The user's own data, which uninstalling must leave.
user_data=("AppData/Roaming/Korvalo/settings.ini" "AppData/Local/Korvalo/history.db")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a Windows program and waits until every process it started has ended
# (an uninstaller hands over to a copy of itself and returns at once).
run_wine() {
  local status=0
  wine "$@" || status=$?
  wineserver -w
  return $status
}

# A value of the uninstall key, or nothing when it is missing.
reg_value() {
  wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -nE "s/^ +$1 +REG_[A-Z]+ +//p"
}

user_home() {
  local home
  home=$(wine cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r')
  winepath -u "$home" 2>/dev/null
}

# Prints the DLLs a PE file imports, one a line.
imports() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' | tr -d '\r'
}

case $step in
install)
  [ -f "$setup" ] || fail "no installer at $setup (make windows builds it)"
  rm -rf "$work"
  mkdir -p "$work"
  wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix"
  wineserver -w
  home=$(user_home)
  [ -d "$home" ] || fail "no user folder in the prefix"
  for file in "${user_data[@]}"; do
    mkdir -p "$(dirname "$home/$file")"
    echo "the user's own $file" >"$home/$file"
  done
  run_wine "$setup" /S || fail "the silent install failed"
  [ -f "$install_dir/korvalo.exe" ] || fail "the first install left no korvalo.exe"
  # Again over the first, as an update does: the earlier version is
  # uninstalled first, waited for, and must not take the new files with it.
  run_wine "$setup" /S || fail "the second silent install failed"
  ;;

files)
  for file in korvalo.exe korvalo-cli.exe uninstall.exe LICENSE.txt platforms/qwindows.dll; do
    [ -s "$install_dir/$file" ] || fail "the installation lacks $file"
  done
  ls "$install_dir"/styles/*.dll >/dev/null 2>&1 || fail "the installation has no Qt style plugin"
  for library in Qt curl PCRE2 SQLite PostgreSQL ICU zlib mingw-w64 GCC; do
    [ -n "$(find "$install_dir/licenses/$library" -name '*.txt' -size +0 2>/dev/null)" ] ||
      fail "no licence text of $library"
  done
  grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$install_dir/licenses/Qt/LGPL-3.0-only.txt" ||
    fail "Qt's licence is not the LGPL"
  grep -q "RUNTIME LIBRARY EXCEPTION" "$install_dir/licenses/GCC/copyright.txt" ||
    fail "the gcc runtime's licence lacks its exception"
  cmp -s "$install_dir/LICENSE.txt" "$(dirname "$0")/../../LICENSE" || fail "LICENSE.txt is not Korvalo's LICENSE"

  # Everything the programs and plugins load is in the installation or is
  # part of Windows; the names compare without regard to case, as Windows does.
  system32="$drive_c/windows/system32"
  available=$( (ls "$install_dir"; ls "$system32") | tr '[:upper:]' '[:lower:]' | sort -u)
  missing=""
  checked=0
  while IFS= read -r -d '' pe; do
    checked=$((checked + 1))
    for dll in $(imports "$pe"); do
      lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
      grep -qxF "$lower" <<<"$available" || missing="$missing ${pe#"$install_dir/"}:$dll"
    done
  done < <(find "$install_dir" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  [ -z "$missing" ] || fail "not installed and not part of Windows:$missing"
  echo "the imports of $checked programs and DLLs are all satisfied"

  # The Start-menu entry starts the installed window program.
  [ -f "$shortcut" ] || fail "no Start-menu entry at ${shortcut#"$drive_c/"}"
  target='C:\Program Files\Korvalo\korvalo.exe'
  grep -qaF "$target" "$shortcut" || strings -a -el "$shortcut" | grep -qF "$target" ||
    fail "the Start-menu entry does not start $target"
  ;;

registry)
  [ "$(reg_value DisplayName)" = "Korvalo" ] || fail "DisplayName is \"$(reg_value DisplayName)\""
  [ "$(reg_value DisplayVersion)" = "$version" ] || fail "DisplayVersion is \"$(reg_value DisplayVersion)\""
  [ -n "$(reg_value Publisher)" ] || fail "no Publisher"
  [ "$(reg_value DisplayIcon)" = 'C:\Program Files\Korvalo\korvalo.exe,0' ] ||
    fail "DisplayIcon is \"$(reg_value DisplayIcon)\""
  [ "$(reg_value UninstallString)" = '"C:\Program Files\Korvalo\uninstall.exe"' ] ||
    fail "UninstallString is \"$(reg_value UninstallString)\""
  [ "$(reg_value QuietUninstallString)" = '"C:\Program Files\Korvalo\uninstall.exe" /S' ] ||
    fail "QuietUninstallString is \"$(reg_value QuietUninstallString)\""
  size=$(reg_value EstimatedSize)
  [ -n "$size" ] && [ $((size)) -gt 1024 ] || fail "EstimatedSize is \"$size\""
  ;;

cli)
  # Started from another folder, so that only the installation's own DLLs
  # (and Windows') are found.
  out=$(cd "$work" && wine "$install_dir/korvalo-cli.exe" --version 2>/dev/null | tr -d '\r') ||
    fail "korvalo-cli.exe --version failed"
  [ "$out" = "korvalo-cli $version" ] || fail "korvalo-cli.exe --version printed \"$out\""
  ;;

uninstall)
  command=$(reg_value QuietUninstallString)
  [ -n "$command" ] || fail "no QuietUninstallString to uninstall with"
  # The command as Apps runs it: the quoted program, then its arguments.
  program=$(sed -E 's/^"([^"]*)".*/\1/' <<<"$command")
  arguments=$(sed -E 's/^"[^"]*" *//' <<<"$command")
  # shellcheck disable=SC2086
  run_wine "$program" $arguments || fail "the silent uninstall failed"
  [ ! -e "$install_dir" ] || { find "$install_dir" >&2; fail "the uninstaller left the above"; }
  [ ! -e "$shortcut" ] || fail "the uninstaller left the Start-menu entry"
  if wine reg query "$key" >/dev/null 2>&1; then fail "the uninstaller left the uninstall key"; fi
  home=$(user_home)
  for file in "${user_data[@]}"; do
    [ "$(cat "$home/$file" 2>/dev/null)" = "the user's own $file" ] ||
      fail "the uninstaller did not leave the user's $file"
  done
  ;;

*)
  fail "unknown step $step"
  ;;
esac
