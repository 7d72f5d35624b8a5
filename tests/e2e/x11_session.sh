# Set-up shared by the X11 scripts (sourced, not run): the tools they need,
# and on the display a session of their own. A private home (no settings of
# the user's are read or changed), Qt at 96 dpi (15 twips per pixel, so the
# tool's controls are where its layout puts them), openbox as the window
# manager, and a cleanup at exit that ends the host and openbox and removes
# the system folder and everything else the run made.

# Exits 77 (skipped) when a tool the scripts drive the display with is missing.
x11_require_tools() {
  for tool in openbox xdotool xprop xwininfo import; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (bash scripts/setup.sh installs it)"; exit 77; }
  done
}

# Sets work, system (NAME-pid), wm, host_pid and folder (empty until the
# script sets them) and the environment; starts openbox.
x11_start_session() {
  work=$(mktemp -d)
  system=$1-$$
  export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export QT_QPA_PLATFORM=xcb QT_FONT_DPI=96
  unset QT_SCALE_FACTOR QT_AUTO_SCREEN_SCALE_FACTOR
  openbox >"$work/openbox.log" 2>&1 &
  wm=$!
  host_pid=
  folder=
  trap x11_cleanup EXIT
}

x11_cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null
  [ -n "$folder" ] && [ -d "$folder" ] && rm -rf "$folder"
  rm -rf "$work"
}

# "x y w h" of the frame the window manager drew around the client window $1
# (title bar and borders included, from _NET_FRAME_EXTENTS: left, right, top, bottom).
x11_frame() {
  local l r t b x y w h
  read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  read -r x y w h < <(xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
  echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}

# The screen row where the host's map begins, below its title, menu and tool
# bars: read from the screen's pixels, the first row down the middle of the
# host's client window $1 in the canvas's background colour (250,250,245; a
# map without background layers). Empty when no row has it.
x11_canvas_top() {
  local x y w h
  read -r x y w h < <(xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
  import -window root -crop "1x$((h / 2))+$((x + w / 2))+$y" -depth 8 txt:- 2>/dev/null |
    awk -v y0="$y" -F'[,: ]+' '/^[0-9]/ && /#FAFAF5/ { print y0 + $2; exit }'
}

# The centres "x y" on the screen of the buttons openbox shows in the title
# bar of client $1 (its window icon first), left to right: the viewable
# square windows inside the frame's title window, the frame's child as wide
# as the client and above it.
x11_title_buttons() {
  local frame cw title
  frame=$(xwininfo -id "$1" -children | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
  cw=$(xwininfo -id "$1" | awk '/Width:/{print $2}')
  title=$(xwininfo -id "$frame" -children | awk -v cw="$cw" '$1 ~ /^0x/ { split($(NF-1), g, /[x+]/); if (g[1] == cw && g[2] >= 10 && g[2] <= 40 && g[4] < 5) { print $1; exit } }')
  [ -n "$title" ] || return 1
  xwininfo -id "$title" -children |
    awk '$1 ~ /^0x/ { split($(NF-1), g, /[x+]/); split($NF, a, /\+/); if (g[1] == g[2] && g[3] > 0) print $1, a[2] + int(g[1] / 2), a[3] + int(g[2] / 2) }' |
    while read -r id x y; do xwininfo -id "$id" | grep -q IsViewable && echo "$x $y"; done | sort -n
}

# The managed windows bottom to top, one id a line.
stacking() { xprop -root _NET_CLIENT_LIST_STACKING | sed 's/^[^#]*# //; s/, /\n/g'; }
name_of() { xprop -id "$1" WM_NAME 2>/dev/null | sed -n 's/^WM_NAME([A-Z_]*) = "\(.*\)"$/\1/p'; }
pid_of() { xprop -id "$1" _NET_WM_PID 2>/dev/null | sed -n 's/.* = //p'; }
# The id of the managed window of the host process $host_pid whose title
# starts with $1 (waits up to $2 tenths of a second, 10 s by default).
window() {
  local id
  for _ in $(seq "${2:-100}"); do
    for id in $(stacking); do
      [ "$(pid_of "$id")" = "$host_pid" ] || continue
      case "$(name_of "$id")" in "$1"*) echo "$id"; return 0 ;; esac
    done
    sleep 0.1
  done
  return 1
}
