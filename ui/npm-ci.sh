#!/bin/sh
# Installs the page packages from package-lock.json when ui/node_modules is
# missing or older than the lock file. Several build trees may share this
# folder, so the check and the install run under one lock.
set -eu
ui_dir=$(cd "$(dirname "$0")" && pwd)
npm=${1:-npm}
cd "$ui_dir"
exec 9>"$ui_dir/.npm-ci.lock"
flock 9
stamp=node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  "$npm" ci --no-audit --no-fund
fi
touch "$stamp"
