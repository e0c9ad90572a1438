#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (idempotent), fetches the curl source
# package the build compiles its own static libcurl from (into $ZERV_DEPS_DIR, default .deps/), then
# configures and builds.
# Usage: scripts/setup.sh [--deps-only | --install-only] [--fuzz]
#   --deps-only     only the packages and the curl source
#   --install-only  only the install of an already built provider into the implied local mirror
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config git
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libssl-dev nlohmann-json3-dev libyaml-cpp-dev libre2-dev libfmt-dev
  libmsgpack-cxx-dev libabsl-dev libcpp-httplib-dev tzdata unicode-data
  dpkg-dev libc-ares-dev zlib1g-dev libnghttp2-dev zip strace lld universal-ctags
  libgtest-dev libgmock-dev googletest libbenchmark-dev
)

# scripts/fuzz.sh also needs clang with libFuzzer and the symbolizer of the same LLVM release (not
# needed for the build or the suite).
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev llvm-16)
deps_only=false
install_only=false
for arg in "$@"; do
  case "$arg" in
    --deps-only) deps_only=true ;;
    --install-only) install_only=true ;;
    --fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    *) echo "usage: $0 [--deps-only | --install-only] [--fuzz]" >&2; exit 2 ;;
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

if ! $install_only && [ "${#missing[@]}" -gt 0 ]; then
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

here=$(cd "$(dirname "$0")/.." && pwd)

# The curl source package, unpacked with Debian's patches into $ZERV_DEPS_DIR/curl-src (the build
# compiles a reduced static libcurl from it). Fetched once; a newer package replaces it.
fetch_curl_source() {
  local deps="${ZERV_DEPS_DIR:-$here/.deps}"
  mkdir -p "$deps"
  if ! grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # Source entries for the same mirrors and suites as the binary ones.
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        $SUDO tee /etc/apt/sources.list.d/zerv-deb-src.sources >/dev/null
    else
      printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" \
        "Suites: $codename $codename-updates" "Components: main" \
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" "" \
        "Types: deb-src" "URIs: http://deb.debian.org/debian-security" "Suites: $codename-security" \
        "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
        $SUDO tee /etc/apt/sources.list.d/zerv-deb-src.sources >/dev/null
    fi
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
  fi
  local want
  want=$(apt-cache showsrc curl 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -n 1 || true)
  if [ -z "$want" ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
    want=$(apt-cache showsrc curl | awk '/^Version:/ {print $2}' | sort -V | tail -n 1)
  fi
  if [ -f "$deps/curl-src/CMakeLists.txt" ] && [ "$(cat "$deps/curl-src.version" 2>/dev/null)" = "$want" ]; then
    return 0
  fi
  local tmp
  tmp=$(mktemp -d "$deps/curl-fetch.XXXXXX")
  (cd "$tmp" && apt-get source -qq --download-only "curl=$want" && dpkg-source -x ./*.dsc curl-src >/dev/null)
  rm -rf "$deps/curl-src"
  mv "$tmp/curl-src" "$deps/curl-src"
  rm -rf "$tmp"
  echo "$want" >"$deps/curl-src.version"
  echo "curl $want source unpacked in $deps/curl-src"
}
if ! $install_only; then fetch_curl_source; fi

$deps_only && exit 0

build="${BUILD_DIR:-$here/build}"
if ! $install_only; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  # Compile jobs bounded by cores and available memory (JOBS sets them by hand).
  jobs=$("$here/scripts/jobs.sh" release)
  cmake --build "$build" -j "$jobs"
fi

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
