#!/bin/bash
# The headless map's growth: for each size, a CSV of that many lines (six
# columns, as bench/window/import_bench writes them), then in turn, ROUNDS
# times: the headless command (import, Reset with 7 levels, Add Mapping,
# PNG) and its reference, `sqlite3 .import` of the same file into a fresh
# table of REAL columns. Prints wall seconds and peak RSS of each run
# (GNU time), and the empty run's (three lines, two points) once. Each
# size starts from an empty database (the tables of earlier sizes would
# make every start slower: opening the database checks all of it).
#   bash bench/maphost/headless_growth.sh BUILD_DIR [ROUNDS] [SIZE ...]
# e.g. bash bench/maphost/headless_growth.sh build/bench 3 1000000 5000000 20000000
set -euo pipefail
bin="$1/bin/maphost"
system="zz-growth-$$" # its own database, below the library's folder, removed at the end
dbdir="$1/lib/$system"
rounds="${2:-3}"
shift $(( $# >= 2 ? 2 : 1 ))
sizes=("${@:-1000000 5000000}")
work="$(mktemp -d)"
trap 'rm -rf "$work" "$dbdir"' EXIT
export QT_QPA_PLATFORM=offscreen HOME="$work/home"
mkdir -p "$HOME"
csv() {
    awk -v n="$1" 'BEGIN { print "X,Y,Depth,pH,Temp,Flow";
        for (i = 0; i < n; i++) printf "%d.25,%d.5,%d.125,%d.%d,%d,%d.75\n",
            180000 + i % 9000, 330000 + i % 7000, i % 500, 4 + i % 6, i % 10, i % 40, i % 1000 }' > "$2"
}
measure() { # label command-line: "label wall-seconds peak-MB"
    local label="$1"; shift
    /usr/bin/time -f "%e %M" -o "$work/t" bash -c "$*" > /dev/null 2>&1
    if grep -q "exited with non-zero" "$work/t"; then echo "$label: the command failed" >&2; exit 1; fi
    read -r wall kb < "$work/t"
    printf '%-28s %8.2f s %8.1f MB\n' "$label" "$wall" "$(echo "$kb / 1000" | bc -l)"
}
# GNU time runs programs, not shell functions: both are whole command lines.
headless() { echo "$bin" --system "$system" --csv "$1" --field Depth --replace --export "$work/map.png"; }
reference() { # the fresh database is removed before the timing starts
    rm -f "$work/ref.db"
    echo sqlite3 "$work/ref.db" "\"CREATE TABLE t(X REAL, Y REAL, Depth REAL, pH REAL, Temp REAL, Flow REAL);\"" \
        "\".mode csv\"" "\".import --skip 1 $1 t\""
}
csv 3 "$work/empty.csv"
measure "empty run (3 lines)" "$(headless "$work/empty.csv")"
for n in ${sizes[@]}; do
    csv "$n" "$work/p.csv"
    rm -rf "$dbdir"
    for ((r = 1; r <= rounds; r++)); do
        measure "$n headless, round $r" "$(headless "$work/p.csv")"
        measure "$n sqlite3 .import, round $r" "$(reference "$work/p.csv")"
    done
done
