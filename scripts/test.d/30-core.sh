# The core's C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
scripts/wait-for-build asan
cmake --preset asan >/dev/null
cmake --build build/asan -j "$QUENFALL_JOBS"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$QUENFALL_JOBS"
