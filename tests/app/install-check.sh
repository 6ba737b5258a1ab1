#!/usr/bin/env bash
# Installs the build into a scratch folder and checks that every file lands
# where a Linux desktop looks for it, and that the desktop's own validators
# accept the menu entry and the AppStream metadata.
# Usage: install-check.sh BUILD_DIR SCRATCH APP_ID "ICON_SIZES" DESKTOP_FILE_VALIDATE APPSTREAMCLI
set -euo pipefail
build=$1 scratch=$2 id=$3 sizes=$4 validate=$5 appstream=$6
prefix=/usr
rm -rf "$scratch"
mkdir -p "$scratch"
DESTDIR="$scratch" cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
root=$scratch$prefix

fail() {
  echo "install check failed: $*"
  echo "--- installed files"
  (cd "$scratch" && find . -type f | sort)
  exit 1
}
expect_file() { [ -f "$root/$1" ] || fail "$prefix/$1 is missing"; }

for program in vicsek-szalay vicsek-szalay-run; do
  [ -x "$root/bin/$program" ] || fail "$prefix/bin/$program is missing or not executable"
done
"$root/bin/vicsek-szalay-run" --help >/dev/null || fail "the installed runner does not start"

entry=share/applications/$id.desktop
metainfo=share/metainfo/$id.metainfo.xml
expect_file "$entry"
expect_file "$metainfo"
expect_file "share/icons/hicolor/scalable/apps/$id.svg"

# Bitmap icons: PNG files of the size their folder names.
for size in $sizes; do
  icon=share/icons/hicolor/${size}x${size}/apps/$id.png
  expect_file "$icon"
  header=$(head -c 24 "$root/$icon" | od -An -tx1 | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "$icon is not a PNG file"
  width=$((16#${header:32:8})) height=$((16#${header:40:8}))
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$icon is ${width}x${height}, not ${size}x${size}"
done

# The entry starts the installed program and names the installed icon; the
# metadata names the entry.
grep -qx "Exec=vicsek-szalay" "$root/$entry" || fail "the entry does not start vicsek-szalay"
grep -qx "Icon=$id" "$root/$entry" || fail "the entry does not name the icon $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$root/$metainfo" ||
  fail "the metadata does not name the entry"
"$validate" "$root/$entry" || fail "desktop-file-validate refused $entry"
"$appstream" validate --pedantic --no-net "$root/$metainfo" || fail "appstreamcli refused $metainfo"

# Manual pages, made from the programs' --help: they format without warnings
# and carry the options.
for page in vicsek-szalay-run vicsek-szalay; do
  expect_file "share/man/man1/$page.1"
  warnings=$(groff -man -Tutf8 -ww -z "$root/share/man/man1/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "$page.1 formats with warnings: $warnings"
  grep -q -- 'seed' "$root/share/man/man1/$page.1" || fail "$page.1 does not describe --seed"
done
grep -q -- 'runs' "$root/share/man/man1/vicsek-szalay-run.1" || fail "the runner's page lacks its options"
grep -q 'Ctrl+N' "$root/share/man/man1/vicsek-szalay.1" || fail "the window's page lacks its keys"
echo "install check passed: $(cd "$scratch" && find . -type f | wc -l) files under $prefix"
