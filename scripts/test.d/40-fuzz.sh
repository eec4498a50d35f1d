# Each libFuzzer target runs for a bounded time from its seed corpus; a crash or a
# sanitizer report fails the step. Targets run side by side, one per job, so each
# still gets a whole core for its time.
set -euo pipefail
seconds=${QUENFALL_FUZZ_SECONDS:-20}
jobs=${QUENFALL_JOBS:-$(nproc)}
# The targets are built with the core's tests, in the sanitizer build.
cmake --build build/asan -j "$QUENFALL_JOBS"
shopt -s nullglob

fuzz() {
  local name=$1
  local corpus=build/asan/fuzz-corpus/$name
  mkdir -p "$corpus"
  local seeds=()
  [[ -d tests/fuzz/seeds/$name ]] && seeds=("tests/fuzz/seeds/$name")
  build/asan/tests/fuzz/$name -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 "$corpus" "${seeds[@]}" 2>build/asan/$name.fuzz.log
}

running=()
names=()
failed=()
wait_first() {
  if ! wait "${running[0]}"; then failed+=("${names[0]}"); fi
  running=("${running[@]:1}")
  names=("${names[@]:1}")
}
for source in tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  ((${#running[@]} < jobs)) || wait_first
  echo "-- $name for ${seconds}s"
  fuzz "$name" &
  running+=($!)
  names+=("$name")
done
while ((${#running[@]})); do wait_first; done
for name in "${failed[@]}"; do
  echo "-- $name failed:"
  tail -60 "build/asan/$name.fuzz.log"
done
((${#failed[@]} == 0))
