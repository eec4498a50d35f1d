# End to end: the release build of the real program, driven through
# WebKitWebDriver under a virtual X server.
set -euo pipefail
[[ -n "${QUENFALL_PAGES_BUILT:-}" ]] || (cd web && npm run build --silent)
scripts/wait-for-build release
cmake --preset release >/dev/null
# The updater's tests run the variant that takes its endpoint and key from the environment.
cmake --build build/release -j "$QUENFALL_JOBS" --target all quenfall-update-test
# The pages' RTF writer against the core's, through the command driver just built.
(cd web && QUENFALL_DRIVER="$PWD/../build/release/src/quenfall-driver" npx vitest run rtfCrossCheck --silent)
# The runner starts a virtual X server for each of its side-by-side runners.
python3 tests/e2e/run.py
