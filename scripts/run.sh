#!/usr/bin/env bash
# Installs what is missing, builds the map host (release preset), installs it
# into a per-user prefix ($ZZ_PREFIX, by default ~/.local/opt/zozudoroz), makes
# its system folder ready and starts the installed host. The tool keeps its
# databases below the installed library's folder, so rebuilding, removing
# build/ or installing again never touches them. Arguments go to maphost (see
# `maphost --help`), e.g.:  bash scripts/run.sh --source-crs EPSG:4326 --map-crs EPSG:3857
# Without a display it says so and exports a thematic map of the sample instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target maphost -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
prefix=${ZZ_PREFIX:-$HOME/.local/opt/zozudoroz}
cmake --install build/release --prefix "$prefix" >/dev/null

bin=$prefix/bin/maphost
sample=data/oregon-stations.csv
# Oregon's counties under the stations, the states' outlines over them (the
# installed copy of the project's boundaries, data/README.md).
boundaries=$prefix/share/zozudoroz/data/boundaries.gpkg
layers=(--layer "$boundaries:counties" --layer "$boundaries:states")
for a in "$@"; do
  case "$a" in -h|--help|--help-all|-v|--version) exec "$bin" "$@" ;; esac
done
# The tool keeps its database below <component folder>/<system name>; the host
# creates that folder. Options hold for this run; --save-settings keeps them.
# Without a display the sample map is made in a system of its own, "Sample",
# so it never changes the data sources or legends of the user's system (Demo).
headless=
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  headless=1
  set -- --system Sample "$@"
fi
folder=$(QT_QPA_PLATFORM=offscreen "$bin" --prepare-system "$@")
echo "System folder: $folder"

if [ -n "$headless" ]; then
  echo
  echo "There is no display (\$DISPLAY and \$WAYLAND_DISPLAY are empty), so the map host window cannot open."
  echo "Run it on a virtual display instead:"
  echo "    xvfb-run -a bash scripts/run.sh"
  echo "or make a map without a window, for example:"
  echo "    $bin --system Sample --source-crs EPSG:4326 --map-crs EPSG:2991 --csv $sample --field tann --levels 5 --replace ${layers[*]} --export tann.pdf"
  if [ -f "$sample" ]; then
    # The tool itself imports the sample into the system Sample (replacing
    # the data source an earlier run made), builds a five-class legend of
    # tann and maps it.
    out=build/release/oregon-tann
    title="Oregon climate stations: mean yearly temperature (tann)"
    if QT_QPA_PLATFORM=offscreen "$bin" --source-crs EPSG:4326 --map-crs EPSG:2991 "${layers[@]}" "$@" --csv "$sample" \
         --field tann --levels 5 --replace --map-title "$title" --size 1000x700 --export "$out.pdf" &&
       QT_QPA_PLATFORM=offscreen "$bin" --source-crs EPSG:4326 --map-crs EPSG:2991 "${layers[@]}" "$@" --source oregon_stations \
         --field tann --levels 5 --map-title "$title" --size 1000x700 --scale 2 --export "$out.png"; then
      echo "Exported a thematic map of the sample (legend, scale bar, title) to $out.pdf and $out.png"
    else
      echo "The map of the sample could not be exported (see above)." >&2
      exit 1
    fi
  fi
  exit 0
fi

exec "$bin" "${layers[@]}" "$@"
