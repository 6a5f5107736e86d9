#!/usr/bin/env bash
# Checks of the Windows installer under Wine, in a Windows prefix of its own.
#   installer_check.sh STEP SETUP_EXE WORK_DIR VERSION [SHOT_TOOL SHOT_PNG]
# STEP "install" makes a fresh prefix in WORK_DIR, plants the user's own data
# and installs with /S (twice: the second time over the first, as an update
# does); the other steps look at the installation; "window" starts the
# installed window program on a virtual display and photographs it with
# SHOT_TOOL into SHOT_PNG; "uninstall" removes the installation with the
# quiet uninstall command Apps would run.
set -euo pipefail

step=$1 setup=$2 work=$3 version=$4 shot_tool=${5:-} shot_png=${6:-}
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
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

  # Both programs carry the icon and a version resource of this version.
  for program in korvalo korvalo-cli; do
    wrestool -l "$install_dir/$program.exe" | grep -q 'type=group_icon' || fail "$program.exe has no icon"
    strings=$(wrestool -x --raw --type=16 "$install_dir/$program.exe" | strings -n 3 -el)
    grep -qx "$version" <<<"$strings" && grep -qx "$program.exe" <<<"$strings" ||
      fail "$program.exe has no version resource naming $program.exe $version"
  done

  # Everything the programs and plugins load is in the installation or is
  # part of Windows; the names compare without regard to case, as Windows does.
  # An api-ms-win-… or ext-ms-win-… name is an API set, which the system's
  # loader maps onto its own DLLs and which exists as no file.
  system32="$drive_c/windows/system32"
  available=$( (ls "$install_dir"; ls "$system32") | tr '[:upper:]' '[:lower:]' | sort -u)
  missing=""
  checked=0
  while IFS= read -r -d '' pe; do
    checked=$((checked + 1))
    for dll in $(imports "$pe"); do
      lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
      case $lower in api-ms-win-*.dll | ext-ms-win-*.dll) continue ;; esac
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

window)
  [ -n "$shot_png" ] || fail "the window step needs SHOT_TOOL and SHOT_PNG"
  if [ -z "${KORVALO_ON_XVFB:-}" ]; then
    KORVALO_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x900x24" bash "$0" "$@"
  fi
  fonts="$drive_c/windows/Fonts"
  # Wine has no Chinese font; Windows has Microsoft YaHei.
  cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$fonts/" 2>/dev/null ||
    fail "no Chinese font to give Wine (Debian package fonts-wqy-microhei)"
  rm -f "$shot_png"
  # A Wine server left from an earlier step started its desktop with no
  # display, and would keep every window of this one off the screen.
  wineserver -k 2>/dev/null || true
  wineserver -w
  # A history of its own: the planted one is not a database, and the window
  # would rightly say so over itself.
  history="$work/window-history.db"
  rm -f "$history"*
  (cd "$work" && KORVALO_HISTORY="$(winepath -w "$history")" exec wine "$install_dir/korvalo.exe") >"$work/window.log" 2>&1 &
  program=$!
  # Its window, as the X server sees it, within two minutes.
  for _ in $(seq 240); do
    xwininfo -root -tree 2>/dev/null | grep -q '"KorvaloV' && break
    kill -0 $program 2>/dev/null || { cat "$work/window.log" >&2; fail "korvalo.exe ended without a window"; }
    sleep 0.5
  done
  xwininfo -root -tree | grep -q '"KorvaloV' || { wineserver -k; fail "no window titled KorvaloV… appeared"; }
  # While it runs, a silent setup leaves the installation alone and says so.
  status=0
  wine "$setup" /S || status=$?
  [ $status -eq 2 ] || { wineserver -k; fail "setup over the running program exited with $status, not 2"; }
  # The photographer (a program of the build) loads Qt from the installation.
  mkdir -p "$work/shot"
  cp "$shot_tool" "$work/shot/"
  WINEPATH='C:\Program Files\Korvalo' timeout 120 wine "$work/shot/$(basename "$shot_tool")" \
    -platformpluginpath 'C:\Program Files\Korvalo\platforms' KorvaloV "$(winepath -w "$shot_png")" ||
    { wineserver -k; fail "the window could not be photographed"; }
  # Asked to close, it ends; whatever is left then is stopped.
  for _ in $(seq 120); do
    kill -0 $program 2>/dev/null || break
    sleep 0.5
  done
  wineserver -k 2>/dev/null || true
  wait $program 2>/dev/null || true
  [ -s "$shot_png" ] || fail "no picture at $shot_png"
  [ "$(head -c 15 "$history" 2>/dev/null)" = "SQLite format 3" ] || fail "the window made no history at $history"
  echo "the window: $shot_png"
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
