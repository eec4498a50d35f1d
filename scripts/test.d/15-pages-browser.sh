# The built pages in headless Chromium: routing, the browser preview, the command bridge
# with a fake desktop shell, themes and layout. Serves web/dist on 127.0.0.1 only.
set -euo pipefail
cd web
[[ -n "${QUENFALL_PAGES_BUILT:-}" ]] || npm run build --silent
npm run test:browser --silent
