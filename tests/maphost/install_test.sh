#!/usr/bin/env bash
# cmake --install into a temporary prefix gives a working map host: it runs
# from the prefix on the installed libraries, exports a picture of the
# installed sample, has its menu entry, icon and manual; a reinstall keeps what the
# systems below the component folder hold; and an installed library that its
# user may not write keeps the systems in the per-user data folder instead.
# Usage: install_test.sh BUILD-DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
prefix=$tmp/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
export XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data QT_QPA_PLATFORM=offscreen
host=$prefix/bin/maphost
[ -x "$host" ] || fail "no $host"

desktop=$prefix/share/applications/zozudoroz-maphost.desktop
[ -f "$desktop" ] || fail "no menu entry"
grep -qx "Exec=$host" "$desktop" || fail "menu entry does not run $host: $(grep Exec "$desktop")"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$icon" ] && grep -q '<svg' "$icon" || fail "menu entry's icon $icon is not an SVG file"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi

# The manual that Help > Manual (F1) shows, found beside the program.
manual=$prefix/share/doc/zozudoroz/manual.md
[ -f "$manual" ] && grep -q "^# ZoZudoroz map host: the manual" "$manual" || fail "no manual at $manual"

# The installed host takes the installed component: its folder is the prefix's.
folder=$("$host" --prepare-system 2>/dev/null)
[ "$folder" = "$prefix/lib/Demo" ] || fail "system folder $folder, expected $prefix/lib/Demo"

sample=$prefix/share/zozudoroz/data/oregon-stations.csv
"$host" --source-crs EPSG:4326 --map-crs EPSG:3857 --import "$sample" --export "$tmp/oregon.png" 2>"$tmp/err" ||
  fail "export failed: $(cat "$tmp/err")"
grep -q "92 points" "$tmp/err" || fail "export did not show the 92 stations: $(cat "$tmp/err")"
[ "$(head -c 8 "$tmp/oregon.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no PNG written"

# A reinstall over the same prefix leaves the user's data sources alone.
mkdir -p "$folder/MappingDatabase"
echo "user data" >"$folder/MappingDatabase/Mapping.mdb"
cmake --install "$build" --prefix "$prefix" >/dev/null
[ "$(cat "$folder/MappingDatabase/Mapping.mdb")" = "user data" ] || fail "the reinstall changed the database"

# A library folder its user may not write: the systems go to $XDG_DATA_HOME/ZoZudoroz.
other=$tmp/other
mkdir -p "$other"
run_other() { env HOME="$other" XDG_DATA_HOME="$other/data" XDG_CONFIG_HOME="$other/config" "$@"; }
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$other"
  got=$(run_other setpriv --reuid=65534 --regid=65534 --clear-groups "$host" --prepare-system 2>/dev/null)
else
  chmod a-w "$prefix/lib"
  got=$(run_other "$host" --prepare-system 2>/dev/null)
  chmod u+w "$prefix/lib"
fi
[ "$got" = "$other/data/ZoZudoroz/Demo" ] || fail "read-only install: system folder $got, expected $other/data/ZoZudoroz/Demo"
[ -d "$got" ] || fail "$got was not created"
echo "install test passed"
