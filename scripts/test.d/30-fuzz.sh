# Each libFuzzer target runs for a bounded time from its seed corpus; a crash or a
# sanitizer report fails the step.
set -euo pipefail
seconds=${QUENFALL_FUZZ_SECONDS:-20}
# The targets are built with the core's tests, in the sanitizer build.
cmake --build build/asan -j "$QUENFALL_JOBS"
shopt -s nullglob
for source in tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  corpus=build/asan/fuzz-corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [[ -d tests/fuzz/seeds/$name ]] && seeds=("tests/fuzz/seeds/$name")
  echo "-- $name for ${seconds}s"
  build/asan/tests/fuzz/$name -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 "$corpus" "${seeds[@]}" 2>build/asan/$name.fuzz.log \
    || { tail -60 build/asan/$name.fuzz.log; exit 1; }
done
