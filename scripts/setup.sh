#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing
# (clang and its runtime libraries build the fuzz targets with libFuzzer).
# As root it runs apt-get; otherwise it prints the command to run and stops.
# With --bench it also installs Debian's sqlite3 command-line tool, which only
# the import benchmark uses (as its reference).
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config
          qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
          libsqlite3-dev libproj-dev proj-data proj-bin libgdal-dev gdal-data gdal-bin
          libgtest-dev libgmock-dev libbenchmark-dev
          xvfb xauth fonts-dejavu-core fonts-dejavu-extra poppler-utils
          openbox xdotool x11-utils
          clang libclang-rt-14-dev)
[ "${1:-}" = --bench ] && packages+=(sqlite3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run as root:  $cmd" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
