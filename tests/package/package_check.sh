#!/usr/bin/env bash
# Checks of the Debian package, built by cpack from this build tree.
#   package_check.sh STEP BUILD_DIR WORK_DIR VERSION
# STEP "build" makes WORK_DIR/out/korvalo_VERSION_ARCH.deb and unpacks it into
# WORK_DIR/root; the other steps look at what it made.
set -euo pipefail

step=$1 build_dir=$2 work=$3 version=$4
arch=$(dpkg --print-architecture)
deb="$work/out/korvalo_${version}_${arch}.deb"
root="$work/root"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  command -v "$1" >/dev/null 2>&1 || fail "$1 is not installed (Debian package $2; scripts/install-deps --tests)"
}

case $step in
build)
  need dpkg-shlibdeps dpkg-dev
  rm -rf "$work"
  mkdir -p "$work/out"
  cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
  [ -f "$deb" ] || { ls -l "$work/out" >&2; fail "no $deb"; }
  dpkg-deb --info "$deb"
  dpkg-deb -x "$deb" "$root"
  ;;

lintian)
  need lintian lintian
  # Exit status 2 is lintian's own verdict (an error tag); 1 is lintian failing
  # to check at all.
  status=0
  report=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1) || status=$?
  echo "$report"
  [ $status -ne 1 ] || fail "lintian could not check the package"
  if [ $status -ne 0 ] || grep -q '^E: ' <<<"$report"; then fail "lintian reports errors"; fi
  ;;

contents)
  listing=$(dpkg-deb -c "$deb")
  for path in \
    ./usr/bin/korvalo \
    ./usr/bin/korvalo-cli \
    ./usr/share/applications/korvalo.desktop \
    ./usr/share/icons/hicolor/scalable/apps/korvalo.svg \
    ./usr/share/icons/hicolor/48x48/apps/korvalo.png \
    ./usr/share/icons/hicolor/128x128/apps/korvalo.png \
    ./usr/share/icons/hicolor/256x256/apps/korvalo.png \
    ./usr/share/man/man1/korvalo-cli.1.gz \
    ./usr/share/man/man1/korvalo.1.gz \
    ./usr/share/doc/korvalo/copyright \
    ./usr/share/doc/korvalo/changelog.gz \
    ./usr/share/doc/korvalo/README.md \
    ./usr/share/doc/korvalo/LICENSE; do
    grep -q " $path\$" <<<"$listing" || fail "the package lacks $path"
  done
  # Every file belongs to root.
  if awk '$2 != "root/root" { bad = 1; print } END { exit !bad }' <<<"$listing"; then
    fail "files not owned by root/root (above)"
  fi
  for program in korvalo korvalo-cli; do
    file "$root/usr/bin/$program" | grep -q ', stripped' || fail "usr/bin/$program is not stripped"
  done
  for size in 48 128 256; do
    file "$root/usr/share/icons/hicolor/${size}x${size}/apps/korvalo.png" |
      grep -q "PNG image data, $size x $size" || fail "the ${size} px icon is not a ${size}x${size} PNG"
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # Read from the binaries: the libraries both programs link, and no server.
  for library in libc6 libcurl4 libpq5 libsqlite3-0 libqt6widgets6; do
    grep -Eq "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library"
  done
  if grep -Eq '(^|, )postgresql(-[0-9]+)?( |,|$)' <<<"$depends$(dpkg-deb -f "$deb" Recommends)"; then
    fail "the PostgreSQL server must not be required"
  fi
  ;;

unpacked)
  # Nothing else on the line is looked at, not even a wrong option before it.
  for args in "--version" "--threads 0 --version missing-file"; do
    # shellcheck disable=SC2086
    out=$("$root/usr/bin/korvalo-cli" $args) || fail "korvalo-cli $args failed"
    [ "$out" = "korvalo-cli $version" ] || fail "korvalo-cli $args printed \"$out\""
  done
  # The window program answers without a display.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/korvalo" --version) ||
    fail "korvalo --version failed"
  [ "$out" = "korvalo $version" ] || fail "korvalo --version printed \"$out\""
  ;;

desktop)
  need desktop-file-validate desktop-file-utils
  entry="$root/usr/share/applications/korvalo.desktop"
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
  grep -qx 'Exec=korvalo' "$entry" || fail "the entry does not start korvalo"
  grep -qx 'Icon=korvalo' "$entry" || fail "the entry does not name the icon korvalo"
  ;;

manual)
  need man man-db
  page="$root/usr/share/man/man1/korvalo-cli.1.gz"
  warnings=$(zcat "$page" | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings" >&2; fail "the manual page renders with warnings"; }
  LC_ALL=C.UTF-8 man -l "$page" | grep -q 'korvalo-cli' || fail "the manual page renders empty"
  # Every option of --help is described: the page's source, with its dash
  # escapes and font changes taken out, names it.
  source=$(zcat "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g')
  options=$("$root/usr/bin/korvalo-cli" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
  [ -n "$options" ] || fail "--help names no option"
  missing=""
  for option in $options; do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$source" || missing="$missing $option"
  done
  [ -z "$missing" ] || fail "the manual page lacks$missing"
  echo "the page describes $(wc -w <<<"$options") options of --help"
  ;;

*)
  fail "unknown step $step"
  ;;
esac
