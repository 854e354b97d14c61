# Sourced by tools/run and tools/test: installs what the build needs on a
# fresh Debian machine (as root), and nothing when it is all there.
BOARD_PACKAGES=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev
                libpython3.11-dev libboost-context-dev pkg-config)

board_install_deps() {
  local missing=()
  for p in "${BOARD_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

board_jobs() { nproc 2>/dev/null || echo 2; }
