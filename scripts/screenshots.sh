#!/usr/bin/env bash
# Renders the README's screenshots (docs/*.png) from the real window with zarvo-window-shot,
# in a private X server. Usage: scripts/screenshots.sh [BUILD_DIR] (holding bin/; default build)
set -euo pipefail
cd "$(dirname "$0")/.."
shot="$(realpath "${1:-build}")/bin/zarvo-window-shot"
out="$PWD/docs"
mkdir -p "$out"

cat > "$out/.shots.sh" <<SCRIPT
set -e
"$shot" --progress 0.43 --status "Descargando mundo.pak" --output "$out/update-download.png"
"$shot" --progress 0.43 --sync-error --status "GET http://downloads.zarvo.online:8085/data/mundo.pak failed: Could not connect to server" --output "$out/update-error.png"
"$shot" --page 1 --username ana --output "$out/login-idle.png"
"$shot" --page 1 --username ana --loading --output "$out/login-busy.png"
"$shot" --page 1 --username ana --message "Error 401: credenciales incorrectas" --message-error --output "$out/login-error.png"
SCRIPT
trap 'rm -f "$out/.shots.sh"' EXIT
xvfb-run -a -s "-noreset -screen 0 1280x800x24" bash "$out/.shots.sh" 2>/dev/null
ls "$out"/*.png
