# Debian packages of the build and of the sim run. Sourced by test.sh and run.sh.
ZEL_BUILD_PACKAGES=(build-essential cmake ninja-build clang clang-format libclang-rt-14-dev git
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-thread-dev libboost-system-dev libboost-chrono-dev
  rapidjson-dev zlib1g-dev pkg-config libwavpack-dev espeak-ng sox
  libopus-dev libspeex-dev libspeexdsp-dev valgrind
  python3 python3-jsonschema jq curl wrk nginx-light socat node-ws
  util-linux iproute2 hostname)
ZEL_RUN_PACKAGES=(util-linux iproute2 socat hostname)

# zel_install_deps build|run: installs what is missing (as root), or prints
# the apt-get line and fails.
zel_install_deps() {
  local -a wanted missing=()
  if [ "$1" = run ]; then wanted=("${ZEL_BUILD_PACKAGES[@]}" "${ZEL_RUN_PACKAGES[@]}"); else wanted=("${ZEL_BUILD_PACKAGES[@]}"); fi
  local p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "== installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}
