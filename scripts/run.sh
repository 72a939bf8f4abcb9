#!/usr/bin/env bash
# Sets up, builds and starts Plenicast: the release build, which holds none of the hooks that the
# program's own tests use. The recorder scribola is built beside it
# (build/release/scribola/scribola) and started by hand; see the README.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target Plenicast scribola

exe=build/release/app/Plenicast

# Without a display the window opens on a virtual one.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@"
fi
exec "$exe" "$@"
