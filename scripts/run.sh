#!/usr/bin/env bash
# Sets up, builds and starts Plenicast: the release build, which holds none of the hooks that the
# program's own tests use.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target Plenicast

exe=build/release/app/Plenicast

# Without a display the window opens on a virtual one.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@"
fi
exec "$exe" "$@"
