# The pages: type check (pages, then tests), build, unit tests.
set -euo pipefail
cd web
npx tsc --noEmit
npx tsc --noEmit -p tsconfig.tests.json
[[ -n "${QUENFALL_PAGES_BUILT:-}" ]] || npm run build --silent
npm test --silent
