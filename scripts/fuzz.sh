#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, ASan + UBSan) and
# runs them.
#   scripts/fuzz.sh                  every target for 60 s
#   scripts/fuzz.sh --seconds 600 query add_import
#   scripts/fuzz.sh --ci             every target for a fixed number of runs
#                                    from the seed corpora alone (under a minute in all)
# Inputs that add coverage are kept in build/fuzz/corpus/<target> and grow
# from run to run (outside --ci); the seeds in fuzz/corpus/<target> are added
# each time. A finding stops its target; the input is written to
# build/fuzz/findings/<target>/ and the script fails. Replay one with
#   build/fuzz/bin/fuzz_<target> build/fuzz/findings/<target>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
all=(numeric_prefix strict_number bound_text text_stream dao_names query add_import scheme_store host_csv vector_source map_file)
# Runs per target in --ci: about five seconds each at the rates measured on
# the build machine (the whole Add runs some 20 times a second, a pure
# conversion a hundred thousand times).
declare -A ci_runs=([numeric_prefix]=100000 [strict_number]=200000 [bound_text]=200000
                    [text_stream]=1000 [dao_names]=2000 [query]=1500 [add_import]=120
                    [scheme_store]=3000 [host_csv]=3000 [vector_source]=3000
                    [map_file]=500)
mode=seconds seconds=60 targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --ci) mode=ci ;;
    --seconds) seconds=$2; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for t in "${targets[@]}"; do
  bin=$root/build/fuzz/bin/fuzz_$t
  [ -x "$bin" ] || { echo "no fuzz target $t" >&2; exit 2; }
  findings=$root/build/fuzz/findings/$t
  mkdir -p "$findings"
  if [ $mode = ci ]; then
    corpus=$(mktemp -d)
    limit=(-runs="${ci_runs[$t]}" -seed=1)
  else
    corpus=$root/build/fuzz/corpus/$t
    limit=(-max_total_time="$seconds")
  fi
  mkdir -p "$corpus"
  for seed in "$root"/fuzz/corpus/"$t"/*; do
    [ -e "$corpus/${seed##*/}" ] || cp "$seed" "$corpus/"
  done
  echo "== fuzz_$t"
  # Runs in the findings folder: a target may leave files in its working folder.
  if (cd "$findings" && "$bin" "${limit[@]}" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" 2>"$findings/log.txt"); then
    grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added)' "$findings/log.txt" || true
  else
    failed=1
    echo "fuzz_$t: finding (log: $findings/log.txt)" >&2
    grep -E 'finding:|ERROR|SUMMARY|runtime error|Test unit written' "$findings/log.txt" >&2 || tail -20 "$findings/log.txt" >&2
  fi
  [ $mode = ci ] && rm -rf "$corpus"
done
exit $failed
