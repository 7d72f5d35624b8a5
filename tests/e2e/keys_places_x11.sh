#!/usr/bin/env bash
# Keys, focus and remembered places on a real X display: the map host under a
# window manager (openbox), driven with real keys (xdotool), read back from
# the X server (_NET_ACTIVE_WINDOW, window geometry, allowed actions).
#
#  - Ctrl+M opens the tool window active, and typed keys reach it: Alt+A (an
#    accelerator the caption does not show) opens Add's file dialog; Esc
#    closes that and the tool has the keyboard again.
#  - After a prompt, a notice, the legend closed with Esc, or Stop in the
#    progress window, the tool has the keyboard again.
#  - The tool window offers no maximise (it has a fixed size).
#  - Esc closes the tool as Exit does: the host hears CloseMe (it keeps the
#    tool's place in its settings then), and Ctrl+M opens it where it was.
#  - The next run opens the tool where it was left in this one; a kept place
#    that is off every screen gives the default place instead.
#
# Usage: keys_places_x11.sh MAPHOST CSV (the sample). Run it on a display of its own; without
# one it starts one with xvfb-run. Exits 77 (skipped) when Xvfb, openbox,
# xdotool or the X11 utilities are missing.
set -uo pipefail
maphost=$1
csv=$(realpath "$2") # the sample, data/oregon-stations.csv

. "$(dirname "$0")/x11_session.sh"
x11_require_tools
if [ -z "${ZZ_KEYS_DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "SKIP: xvfb-run is not installed"; exit 77; }
  ZZ_KEYS_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

x11_start_session keys
conf=$XDG_CONFIG_HOME/ZoZudoroz/maphost.conf
fail() {
  echo "FAIL: $*"
  echo "--- settings"; cat "$conf" 2>/dev/null
  echo "--- host output"; cat "$work/host.log"
  exit 1
}

for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q '# 0x' && break; sleep 0.1; done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q '# 0x' || fail "openbox did not start"

active() { printf '0x%x\n' "$(xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //; s/,.*//')"; }
same() { [ $(($1)) = $(($2)) ]; }
# "x y" of a window's client area on the screen.
place() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}'; }
gone() { # waits until no window titled $1 is on the screen
  for _ in $(seq 50); do window "$1" 1 >/dev/null || return 0; sleep 0.1; done
  return 1
}
wait_active() { # waits until $1 is the active window
  for _ in $(seq 50); do same "$(active)" "$1" && return 0; sleep 0.1; done
  return 1
}
start_host() {
  "$maphost" --system "$system" "$@" >>"$work/host.log" 2>&1 &
  host_pid=$!
  host=$(window "Map host") || fail "the host did not open"
  [ -z "$folder" ] && folder=$(sed -n 's/^maphost: system folder //p' "$work/host.log" | head -1)
}
quit_host() {
  xdotool windowactivate --sync "$host" 2>/dev/null
  xdotool key --clearmodifiers ctrl+q
  for _ in $(seq 100); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$host_pid" 2>/dev/null && fail "the host did not quit on Ctrl+Q"
  wait "$host_pid"
  host_pid=
}
checks=0
ok() { checks=$((checks + 1)); echo "ok $checks - $*"; }

# --- Ctrl+M, typed keys, Esc, the place kept at CloseMe
start_host
xdotool windowactivate --sync "$host" || fail "cannot activate the host"
# The Layers panel open (View > Layers panel): the host as large as openbox
# makes it leaves no room for the tool beside it on this screen, and the
# tool's default place must still cover none of the host's bars and panels.
xdotool key --clearmodifiers alt+v
sleep 0.3
xdotool key Up Return # the last item, from the first (another item shares its L)
sleep 0.5
import -window root "$work/host-alone.png"
xdotool key --clearmodifiers ctrl+m
tool=$(window "Mapping ") || fail "Ctrl+M did not open the tool"
wait_active "$tool" || fail "the tool opened inactive (active: $(active) \"$(name_of "$(active)")\")"
ok "Ctrl+M opens the tool, active"
# Where its frame meets the host's, the host showed only its map (the
# canvas's background colour, read before the tool opened): not the Layers
# panel, the title, menu and tool bars or the status bar.
sleep 0.3
read -r hx hy hw hh < <(x11_frame "$host")
read -r tx ty tw th < <(x11_frame "$tool")
l=$((tx > hx ? tx : hx)) t=$((ty > hy ? ty : hy))
r=$((tx + tw < hx + hw ? tx + tw : hx + hw)) b=$((ty + th < hy + hh ? ty + th : hy + hh))
if [ "$l" -lt "$r" ] && [ "$t" -lt "$b" ]; then
  for px in "$l" $(((l + r) / 2)) $((r - 1)); do
    for py in "$t" $(((t + b) / 2)) $((b - 1)); do
      colour=$(convert "$work/host-alone.png" -crop "1x1+$px+$py" -depth 8 txt:- | sed -n 's/.* \(#[0-9A-F]\{6\}\).*/\1/p')
      [ "$colour" = "#FAFAF5" ] || fail "the tool's default frame at $tx,$ty (${tw}x$th) covers a part of the host other than its map at $px,$py ($colour; host frame at $hx,$hy ${hw}x$hh)"
    done
  done
fi
ok "the tool's default place covers none of the host's bars and its Layers panel (frame at $tx,$ty)"

# Its fixed size is in the hints the window manager read when it framed the
# window, and the window manager offers neither maximise nor resize.
hints=$(xprop -id "$tool" WM_NORMAL_HINTS)
min=$(sed -n 's/.*minimum size: //p' <<<"$hints")
max=$(sed -n 's/.*maximum size: //p' <<<"$hints")
[ -n "$min" ] && [ "$min" = "$max" ] || fail "the tool window's size hints are not fixed (minimum \"$min\", maximum \"$max\")"
xprop -id "$tool" _NET_WM_ALLOWED_ACTIONS | grep -q -E 'MAXIMIZE|ACTION_RESIZE' && fail "the fixed-size tool window offers maximise or resize"
# openbox's default title layout (icon, title, minimise, maximise, close)
# still draws the maximise button's place of a window that has the minimise
# button between it and the title: the button left of close. A click on it
# must change nothing.
read -r fx fy fw fh < <(x11_frame "$tool")
mapfile -t buttons < <(x11_title_buttons "$tool")
[ "${#buttons[@]}" -ge 3 ] || fail "cannot find the tool window's title bar buttons (${buttons[*]})"
read -r bx by <<<"${buttons[-2]}"
xdotool mousemove "$bx" "$by" click 1
sleep 0.3
xprop -id "$tool" _NET_WM_STATE | grep -q -E 'MAXIMIZED|HIDDEN' && fail "the button left of close maximised or hid the tool window ($(xprop -id "$tool" _NET_WM_STATE))"
[ "$(x11_frame "$tool")" = "$fx $fy $fw $fh" ] || fail "the button left of close changed the tool window's frame from $fx $fy $fw $fh to $(x11_frame "$tool")"
xdotool windowactivate --sync "$tool"
ok "the tool window has a fixed size ($min), no maximise or resize, and the button openbox draws left of close changes nothing"

xdotool key --clearmodifiers alt+a
dialog=$(window "Open" 50) || fail "Alt+A typed into the tool did not press Add"
wait_active "$dialog" || fail "the open-file dialog is not active"
xdotool key --clearmodifiers Escape
gone "Open" || fail "Esc did not cancel the open-file dialog"
wait_active "$tool" || fail "after the dialog the focus went to $(active) \"$(name_of "$(active)")\", not the tool"
ok "typed keys reach the tool (Alt+A opens Add's dialog); after it the tool has the keyboard again"

# A prompt answered, a notice closed, the legend opened and closed with Esc:
# each time the tool has the keyboard again.
answer() { # types $2 (if any) into the prompt titled $1, which must be active, and presses Return
  local id
  id=$(window "$1") || fail "no window \"$1\""
  wait_active "$id" || fail "\"$1\" is not active (active: \"$(name_of "$(active)")\")"
  [ -n "$2" ] && { xdotool key --clearmodifiers ctrl+a; xdotool type --delay 5 "$2"; }
  xdotool key --clearmodifiers Return
  gone "$1" || fail "\"$1\" did not close"
}
xdotool key --clearmodifiers alt+a
answer "Open" "$csv"
answer "Dataset Name Error !" "oregon"
answer "Information" ""
wait_active "$tool" || fail "after the import's notice the focus went to \"$(name_of "$(active)")\", not the tool"
xdotool key --clearmodifiers alt+r
answer "Reset Legend" ""
wait_active "$tool" || fail "after the level prompt the focus went to \"$(name_of "$(active)")\", not the tool"
ok "after the import's prompts and the level prompt the tool has the keyboard again"
# The tool out of the way at the bottom right: the legend's free place nearest
# to its default (1000, 1000 twips) is then right below the host's bars.
xdotool windowmove --sync "$tool" 930 600
sleep 0.3
# Where the host's map begins, read while nothing of ours covers its middle.
map_top=$(x11_canvas_top "$host")
[ -n "$map_top" ] || fail "cannot find where the host's map begins"
xdotool key --clearmodifiers alt+s
legend=$(window "Legend - oregon") || fail "Alt+S did not show the legend"
wait_active "$legend" || fail "the legend opened inactive"
# Its default place, frame and title bar included, leaves the host's title,
# menu and tool bars free: it is below the row where the host's map begins,
# or beside the host.
off_bars() { # fails when the frame of window $1 (named $2) covers a row of the host's above its map
  local hx hy hw hh x y w h
  read -r hx hy hw hh < <(x11_frame "$host")
  read -r x y w h < <(x11_frame "$1")
  [ "$y" -ge "$map_top" ] || [ "$x" -ge $((hx + hw)) ] || [ $((x + w)) -le "$hx" ] || [ $((y + h)) -le "$hy" ] \
    || fail "the $2's frame at $x,$y (${w}x$h) covers the host's bars (host frame at $hx,$hy ${hw}x$hh, its map from row $map_top)"
}
off_bars "$legend" legend
xdotool key --clearmodifiers Escape
gone "Legend - oregon" || fail "Esc did not close the legend"
wait_active "$tool" || fail "after the legend the focus went to \"$(name_of "$(active)")\", not the tool"
ok "the legend opens active and off the host's bars, Esc closes it, and the tool has the keyboard again"

# Stop in the progress window of a long import: the tool has the keyboard again.
awk 'BEGIN { print "x,y,v"; for (i = 0; i < 2000000; i++) printf "%d.5,%d.25,%d\n", i % 1000, i % 777, i }' >"$work/big.csv"
xdotool key --clearmodifiers alt+a
answer "Open" "$work/big.csv"
progress=$(window "Progress" 100) || fail "no progress window for the long import"
sleep 0.3
off_bars "$progress" "progress window"
xprop -id "$progress" _NET_WM_ALLOWED_ACTIONS | grep -q -E 'MAXIMIZE|ACTION_RESIZE' && fail "the fixed-size progress window offers maximise or resize"
read -r px py < <(place "$progress")
pw=$(xwininfo -id "$progress" | awk '/Width:/{print $2}')
ph=$(xwininfo -id "$progress" | awk '/Height:/{print $2}')
xdotool mousemove $((px + pw - 30)) $((py + ph - 18)) click 1 # Stop, at the bottom right
# Within a second: read to its end, the file would keep the window up for several.
for _ in $(seq 10); do window "Progress" 1 >/dev/null || break; sleep 0.1; done
window "Progress" 1 >/dev/null && fail "Stop did not end the import at once"
wait_active "$tool" || fail "after Stop the focus went to \"$(name_of "$(active)")\", not the tool"
ok "the progress window opens off the host's bars with a fixed size, Stop ends a long import and the tool has the keyboard again"

xdotool windowmove --sync "$tool" 420 380
sleep 0.3
read -r lx ly < <(place "$tool")
xdotool key --clearmodifiers Escape
gone "Mapping " || fail "Esc did not close the tool"
for _ in $(seq 50); do grep -q '^Mapping=' "$conf" 2>/dev/null && break; sleep 0.1; done
grep -q '^Mapping=' "$conf" || fail "Esc closed the tool but the host kept no place (CloseMe not heard?)"
ok "Esc closes the tool and the host hears CloseMe (it kept the place $(grep '^Mapping=' "$conf"))"

xdotool windowactivate --sync "$host"
xdotool key --clearmodifiers ctrl+m
tool=$(window "Mapping ") || fail "Ctrl+M did not open the tool again"
sleep 0.3
read -r x y < <(place "$tool")
[ "$x $y" = "$lx $ly" ] || fail "reopened at $x,$y, not where it was left ($lx,$ly)"
ok "Ctrl+M opens it again where it was left ($x,$y)"
xdotool key --clearmodifiers Escape
gone "Mapping " || fail "Esc did not close the tool"
quit_host

# --- the next run
start_host --open-tool
tool=$(window "Mapping ") || fail "--open-tool did not open the tool"
sleep 0.3
read -r x y < <(place "$tool")
[ "$x $y" = "$lx $ly" ] || fail "the next run opened the tool at $x,$y, not where it was left ($lx,$ly)"
ok "the next run opens the tool where it was left ($x,$y)"
quit_host

# --- a kept place off every screen
sed -i 's/^Mapping=.*/Mapping=@Point(4000 3000)/' "$conf"
start_host --open-tool
tool=$(window "Mapping ") || fail "--open-tool did not open the tool"
sleep 0.3
read -r x y < <(place "$tool")
[ "$x" -ge 0 ] && [ "$x" -lt 1180 ] && [ "$y" -ge 0 ] && [ "$y" -lt 980 ] \
  || fail "a kept place off the screen put the tool at $x,$y"
[ "$x $y" != "$lx $ly" ] || fail "unexpected: the default place is the old one"
ok "a kept place off every screen gives the default place ($x,$y)"
quit_host

echo "all $checks key and place checks passed"
