#!/usr/bin/env bash
# Installs what building, running and testing Vorna needs on a fresh Debian machine.
# Idempotent: packages already present are left alone. Never installs a C library or
# kernel headers for the target; the toolchain is freestanding.
set -euo pipefail

packages=(
  clang-14 lld-14 libclang-rt-14-dev        # cross compiler, linker, host sanitizer runtimes
  binutils-mips-linux-gnu                   # objdump, nm, readelf for the image
  qemu-system-mips qemu-user                # the malta board and user-mode emulation
  ipxe-qemu seabios                         # the board's PCnet boot ROM and Cirrus VGA BIOS
  device-tree-compiler libfdt-dev           # dtc and the reference libfdt for host tests
  g++ cmake ninja-build make python3        # host build (clang++ with g++'s C++ library)
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpython3-dev pkg-config                 # hashlib's BLAKE2s, the peer of a host benchmark
  gdb-multiarch
  lzma-dev                                  # LZMA SDK sources, compiled in where needed
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]} (run as root to install)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
