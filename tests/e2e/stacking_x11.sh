#!/usr/bin/env bash
# Stacking on a real X display: the map host with the mapping tool under a
# window manager (openbox), driven with real clicks and keys (xdotool). After
# each step the X server's own stacking order (_NET_CLIENT_LIST_STACKING,
# bottom to top) must show every window of the tool and its companions above
# the host's main window: the tool, the open-file dialog, the progress window,
# prompts and messages, the legend and both viewers, also right after a click
# on the map. The tool window must not cover the host's title, menu or tool
# bars, nor the legend the tool's title bar.
#
# Usage: stacking_x11.sh MAPHOST CSV. Run it on a display of its own; without
# one it starts one with xvfb-run. Exits 77 (skipped) when Xvfb, openbox,
# xdotool or xprop are missing.
set -uo pipefail
maphost=$1
csv=$2
[ -f "$csv" ] || { echo "SKIP: this test needs the real file $csv, which is not there (the shared data folder beside the checkout; configure with -DZZ_SHARED_DATA_DIR=FOLDER to name another)"; exit 77; }

. "$(dirname "$0")/x11_session.sh"
x11_require_tools
if [ -z "${ZZ_STACKING_DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "SKIP: xvfb-run is not installed"; exit 77; }
  ZZ_STACKING_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

x11_start_session stacking
fail() {
  echo "FAIL: $*"
  echo "--- windows, bottom to top: id, title, transient for"
  for id in $(stacking); do echo "$id \"$(name_of "$id")\" $(xprop -id "$id" WM_TRANSIENT_FOR | sed 's/.*# //')"; done
  echo "--- host output"; cat "$work/host.log"
  exit 1
}

for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q '# 0x' && break; sleep 0.1; done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q '# 0x' || fail "openbox did not start"

"$maphost" --system "$system" --source-crs EPSG:28992 --map-crs EPSG:3857 --open-tool >"$work/host.log" 2>&1 &
host_pid=$!

# "x y w h" of a window's client area on the screen.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}

checks=0
# Every window of the host process is above its main window; $@ are titles that must be on the screen.
check() {
  local step=$1; shift
  sleep 0.3 # let the window manager restack
  local host order="" seen_host=0 id name
  host=$(window "Map host") || fail "$step: no host window"
  for want in "$@"; do window "$want" >/dev/null || fail "$step: no window \"$want\""; done
  for id in $(stacking); do
    [ "$(pid_of "$id")" = "$host_pid" ] || continue
    name=$(name_of "$id")
    order="$order | $name"
    if [ "$id" = "$host" ]; then seen_host=1
    elif [ $seen_host = 1 ]; then :
    else fail "$step: \"$name\" is below the host's main window (bottom to top:$order ...)"
    fi
  done
  checks=$((checks + 1))
  echo "ok $checks - $step:$order"
}

# A point of the map that no other window covers.
map_point() {
  local hx hy hw hh
  read -r hx hy hw hh < <(geometry "$(window "Map host")")
  local rects=() id x y w h
  for id in $(stacking); do
    [ "$(pid_of "$id")" = "$host_pid" ] && [ "$(name_of "$id")" != "Map host" ] || continue
    read -r x y w h < <(geometry "$id")
    rects+=("$((x - 10)) $((y - 40)) $((x + w + 10)) $((y + h + 10))")
  done
  local px py r covered
  for py in $(seq $((hy + hh - 60)) -40 $((hy + 120))); do
    for px in $(seq $((hx + hw - 40)) -40 $((hx + 40))); do
      covered=0
      for r in "${rects[@]}"; do
        read -r x y w h <<<"$r"
        if [ "$px" -ge "$x" ] && [ "$px" -le "$w" ] && [ "$py" -ge "$y" ] && [ "$py" -le "$h" ]; then covered=1; break; fi
      done
      [ $covered = 0 ] && { echo "$px $py"; return 0; }
    done
  done
  fail "no free point on the map"
}
click_map() {
  local px py
  read -r px py < <(map_point)
  xdotool mousemove "$px" "$py" click 1
}
# Clicks at x, y pixels of the tool window's client area.
click_tool() { xdotool mousemove --window "$tool" "$1" "$2" click 1; }
answer() { # types $2 into the focused field of the window titled $1 and presses Return
  local id
  id=$(window "$1") || fail "no window \"$1\""
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  [ -n "$2" ] && { xdotool key --clearmodifiers ctrl+a; xdotool type --delay 5 "$2"; }
  xdotool key Return
}

tool=$(window "Mapping ") || fail "the tool did not open"
folder=$(sed -n 's/^maphost: system folder //p' "$work/host.log")
check "tool opened" "Mapping "
# The tool leaves the host's title, menu and tool bars free.
read -r hx hy hw hh < <(geometry "$(window "Map host")")
read -r tx ty tw th < <(geometry "$tool")
[ "$ty" -gt $((hy + 50)) ] || [ "$tx" -gt $((hx + hw)) ] || [ $((tx + tw)) -lt "$hx" ] \
  || fail "the tool at $tx,$ty covers the host's bars (host client area at $hx,$hy)"

click_map
check "map clicked" "Mapping "

click_tool 248 22 # Add
check "open-file dialog" "Mapping " "Open"
click_map
check "map clicked under the open-file dialog" "Mapping " "Open"
answer "Open" "$csv"

check "rename prompt during the import" "Mapping " "Progress" "Column Header Error !"
click_map
check "map clicked under the prompt" "Mapping " "Progress" "Column Header Error !"
answer "Column Header Error !" "distm"
check "import finished" "Mapping " "Information"
answer "Information" ""

click_tool 272 93 # Reset
check "level prompt" "Mapping " "Reset Legend"
answer "Reset Legend" ""
click_tool 184 93 # Show
check "legend shown" "Mapping " "Legend - meuse"
read -r lx ly lw lh < <(geometry "$(window "Legend - meuse")")
read -r tx ty tw th < <(geometry "$tool")
[ $((ly + lh)) -lt $((ty - 30)) ] || [ "$ly" -gt $((ty + th)) ] || [ $((lx + lw)) -lt "$tx" ] || [ "$lx" -gt $((tx + tw)) ] \
  || fail "the legend at $lx,$ly ${lw}x$lh covers the tool at $tx,$ty ${tw}x$th"
click_map
check "map clicked with the legend" "Mapping " "Legend - meuse"

click_tool 184 144 # Add Mapping
if window "Information" 20 >/dev/null; then # values beyond the legend's rounded bounds
  check "notice of Add Mapping" "Mapping " "Information"
  answer "Information" ""
fi
click_tool 20 197  # identify on
click_map
check "attributes of an identified point" "Mapping " "Legend - meuse" "Points Attributes"
click_map
check "map clicked with the attributes" "Mapping " "Points Attributes"

click_tool 264 197 # Show Data Table
check "data table" "Mapping " "Points Attributes" "Legend - meuse" "Mapping Datasource - meuse"
click_map
check "map clicked with every window open" "Mapping " "Points Attributes" "Legend - meuse"

echo "all $checks stacking checks passed"
