#!/usr/bin/env bash
# The map core and what must link only it load no widget library: neither
# they nor any library they pull in needs Qt Widgets (ldd lists the whole
# tree). Usage: core_links_test.sh FILE...
set -euo pipefail
status=0
for f in "$@"; do
  if ldd "$f" | grep -q 'libQt6Widgets'; then
    echo "FAIL: $f loads Qt Widgets:" >&2
    ldd "$f" | grep -E 'libQt6Widgets|libKxMapGui|libzz_forms' >&2 || true
    status=1
  else
    echo "ok: $f loads no Qt Widgets"
  fi
done
exit $status
