#!/usr/bin/env bash
# Installs every system package the build, the tests and the program need.
# Idempotent: packages already present are skipped, and apt-get update runs
# only when something is missing.
set -euo pipefail

packages=(
  # toolchain and build
  g++ cmake ninja-build ccache pkg-config
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev
  curl  # the download benchmark's comparison
  sqlite3  # the command line the session-file benchmarks compare against
  linux-perf  # profiling the benchmarks by hand
  # libraries
  libfmt-dev nlohmann-json3-dev libboost1.81-dev
  libcurl4-openssl-dev libssl-dev libsqlite3-dev
  libarchive-dev libzstd-dev libbrotli-dev brotli
  libicu-dev libunwind-dev libdw-dev
  # window and web view
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-noto-cjk
  # the recorder page's buttons carry emoji (⏸, 🗑, ⬇)
  fonts-noto-color-emoji
  # GUI tests and fixtures
  xvfb xauth libxtst-dev webkit2gtk-driver imagemagick 7zip zip
  xdotool  # clicking through the recorder window for its screenshots
  # page toolchain
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done

# npm from the machine may already be present outside dpkg; do not replace it.
if command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == npm || "$p" == nodejs ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
