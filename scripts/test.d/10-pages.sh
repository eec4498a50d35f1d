# The pages: type check, build, unit tests.
set -euo pipefail
cd web
npx tsc --noEmit
npm run build --silent
npm test --silent
