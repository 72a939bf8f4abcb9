#!/usr/bin/env bash
# Sets up, builds and starts Plenicast.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

exe=build/dev/app/Plenicast
if [[ ! -x "$exe" ]]; then
  echo "run.sh: the Plenicast program is not built yet; only its libraries and tests exist so far." >&2
  exit 0
fi

# Without a display the window opens on a virtual one.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@"
fi
exec "$exe" "$@"
