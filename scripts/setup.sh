#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (idempotent), then configures and builds.
# Usage: scripts/setup.sh [--deps-only] [--fuzz]
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config git
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev libre2-dev libfmt-dev
  libmsgpack-cxx-dev libabsl-dev libcpp-httplib-dev tzdata
  libgtest-dev libgmock-dev googletest libbenchmark-dev
)

# scripts/fuzz.sh also needs clang with libFuzzer (not needed for the build or the suite).
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev)
deps_only=false
for arg in "$@"; do
  case "$arg" in
    --deps-only) deps_only=true ;;
    --fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    *) echo "usage: $0 [--deps-only] [--fuzz]" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  # Refresh the package lists when they are missing or older than a day.
  lists=/var/lib/apt/lists
  if [ -z "$(find "$lists" -maxdepth 1 -name '*_Packages*' -mmin -1440 2>/dev/null | head -n 1)" ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
  fi
  if ! $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; then
    # Stale lists can name packages that are gone from the mirror: refresh and try once more.
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi

$deps_only && exit 0

here=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)"

# Install the provider where Terraform finds it: the implied local mirror directory for the registry
# address registry.terraform.io/ostrel/zerv.
bin="$build/terraform-provider-zerv"
if [ -x "$bin" ]; then
  version=0.7.13
  os=linux
  case "$(uname -m)" in
    x86_64) arch=amd64 ;;
    aarch64) arch=arm64 ;;
    armv7l|armv6l) arch=arm ;;
    *) arch="$(uname -m)" ;;
  esac
  dest="${HOME}/.terraform.d/plugins/registry.terraform.io/ostrel/zerv/${version}/${os}_${arch}"
  mkdir -p "$dest"
  install -m 0755 "$bin" "$dest/terraform-provider-zerv_v${version}"
  echo "installed $dest/terraform-provider-zerv_v${version}"
else
  echo "the provider binary is not built yet; nothing installed"
fi
