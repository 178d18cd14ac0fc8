# Sourced by scripts/run and scripts/test: installs the Debian packages the
# build and the tests need, only those that are missing.
set -euo pipefail

BOARD_PACKAGES=(
  g++ cmake make pkg-config
  libsdl2-dev libcairo2-dev libfontconfig-dev libfreetype-dev
  libx11-dev libx11-xcb-dev libxext-dev libxpresent-dev libxtst-dev libxdamage-dev libxrandr-dev
  fonts-ipafont-gothic
)
BOARD_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev xvfb valgrind clang-format git
  openbox
)

board_install() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

board_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
board_jobs="$(nproc 2>/dev/null || echo 2)"

# Configures and builds into $1 with the extra cmake arguments that follow.
board_build() {
  local dir="$1"
  shift
  cmake -S "$board_root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$board_jobs"
}
