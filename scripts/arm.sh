#!/usr/bin/env bash
# The 32-bit ARM build (linux_arm, Debian armhf): installs what it needs, cross-compiles in build-arm/
# and runs, under qemu-arm, the tests that can run emulated: the base, client, config and framework
# suites and the provider's plugin handshake end to end. It leaves the armhf provider binary at
# build-arm/terraform-provider-zerv, where scripts/release.sh takes it from.
#
# Usage: scripts/arm.sh [--deps-only | --build-only]
#   --deps-only   only the packages and the sysroot
#   --build-only  no tests
# Environment: ARM_BUILD_DIR (default build-arm), ZERV_ARM_SYSROOT (default build-arm-sysroot),
#   JOBS (parallel jobs for the build and the tests; default: compile jobs bounded by the cores and the
#   available memory, see scripts/jobs.sh, and one test per core).
#
# The armhf libraries come from Debian's own packages, extracted into a private sysroot: multiarch cannot
# co-install some of the -dev packages with the build machine's (libyaml-cpp-dev is not Multi-Arch: same).
# Host tools (protoc, grpc_cpp_plugin) are the build machine's: scripts/setup.sh --deps-only installs them.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="${ARM_BUILD_DIR:-$here/build-arm}"
sysroot="${ZERV_ARM_SYSROOT:-$here/build-arm-sysroot}"
jobs="${JOBS:-$(nproc)}"

deps_only=false
build_only=false
for arg in "$@"; do
  case "$arg" in
    --deps-only) deps_only=true ;;
    --build-only) build_only=true ;;
    *) echo "usage: $0 [--deps-only | --build-only]" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }
step() { echo "== arm: $* ($(date -u +%H:%M:%S))"; }

# --- Packages of the build machine --------------------------------------------------------------------
step "packages"
"$here/scripts/setup.sh" --deps-only
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
if ! ls /var/lib/apt/lists/*_binary-armhf_Packages* >/dev/null 2>&1; then
  apt_get update
fi
wanted=()
dpkg-query -W -f='${Status}' g++-arm-linux-gnueabihf 2>/dev/null | grep -q "install ok installed" ||
  wanted+=(g++-arm-linux-gnueabihf)
# qemu-user-static and qemu-user each carry the emulator.
[ -x /usr/bin/qemu-arm-static ] || [ -x /usr/bin/qemu-arm ] || wanted+=(qemu-user-static)
if [ "${#wanted[@]}" -gt 0 ]; then
  if ! apt_get install -y --no-install-recommends "${wanted[@]}"; then
    apt_get update
    apt_get install -y --no-install-recommends "${wanted[@]}" ||
      apt_get install -y --no-install-recommends "${wanted[@]/qemu-user-static/qemu-user}"
  fi
fi

# --- The armhf sysroot --------------------------------------------------------------------------------
# What the build and the emulated tests link, with every library they depend on (resolved by apt).
ARM_PACKAGES=(
  libc6-dev libstdc++-12-dev linux-libc-dev
  libgrpc++-dev libgrpc-dev libprotobuf-dev libabsl-dev libre2-dev libssl-dev libc-ares-dev zlib1g-dev
  libyaml-cpp-dev libfmt-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  libnghttp2-dev
)
# No libcurl among them: the build compiles its own reduced static one from the curl source that
# scripts/setup.sh --deps-only fetches (Debian's links only shared, through GSSAPI).
# Architecture-independent headers.
ALL_PACKAGES=(nlohmann-json3-dev)
# Programs of the armhf packages that the build never runs.
SKIP_RE='^(pkgconf|pkgconf-bin|libpkgconf3|libc-dev-bin|rpcsvc-proto|googletest|libtirpc-common)$'

step "sysroot $sysroot"
resolved=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${ARM_PACKAGES[@]/%/:armhf}" |
  grep -v '^ ' | grep ':armhf$' | sed 's/:armhf$//' | grep -Ev "$SKIP_RE" | sort -u)
# The exact files, versions included: the sysroot is laid anew only when they change.
uris=$(apt-get download --print-uris $(printf '%s:armhf ' $resolved) "${ALL_PACKAGES[@]}" | awk '{print $2}' | sort)
debs="$sysroot.debs"
if [ ! -f "$sysroot/.packages" ] || [ "$(cat "$sysroot/.packages")" != "$uris" ]; then
  mkdir -p "$debs"
  (cd "$debs" && apt-get download $(printf '%s:armhf ' $resolved) "${ALL_PACKAGES[@]}")
  rm -rf "$sysroot"
  mkdir -p "$sysroot"
  for f in $uris; do dpkg-deb -x "$debs/$f" "$sysroot"; done
  # Absolute links (libz.so -> /lib/...) would name the build machine's files: make them relative.
  find "$sysroot" -type l -lname '/*' | while read -r l; do
    ln -sfr "$sysroot$(readlink "$l")" "$l"
  done
  # gRPC's CMake package insists that its code generators exist: the build machine's serve.
  mkdir -p "$sysroot/usr/bin"
  for p in grpc_cpp_plugin grpc_php_plugin grpc_python_plugin grpc_ruby_plugin; do
    [ -e "/usr/bin/$p" ] && ln -sf "/usr/bin/$p" "$sysroot/usr/bin/$p"
  done
  echo "$uris" > "$sysroot/.packages"
  # The .debs are only needed to lay the sysroot.
  rm -rf "$debs"
fi

$deps_only && exit 0

# --- Cross build --------------------------------------------------------------------------------------
step "configure $build"
# The provider and the libraries at the release flags, the test programs at -O1, each compiled in
# unity groups that mean what their files mean alone (ZERV_QUICK_BUILD, scripts/unity_groups.sh): a
# build from an empty compiler cache takes less than half the compile work of one file at a time.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-armhf.cmake" -DZERV_ARM_SYSROOT="$sysroot" \
  -DZERV_QUICK_BUILD=ON
# Only what the emulated tests need, and the provider.
targets=(terraform-provider-zerv zerv_base_test zerv_config_test zerv_client_test
  zerv_framework_test zerv_framework_testplugin zerv_e2e_handshake_test)
step "build"
build_jobs=$("$here/scripts/jobs.sh" quick)
cmake --build "$build" -j "$build_jobs" --target "${targets[@]}"

bin="$build/terraform-provider-zerv"
step "provider $(file -b "$bin" | cut -d, -f1-2)"
if readelf -d "$bin" 2>/dev/null | grep -q NEEDED; then
  echo "note: $bin is dynamically linked:" >&2
  readelf -d "$bin" | grep NEEDED >&2
fi
$build_only && exit 0

# --- Tests under emulation ----------------------------------------------------------------------------
step "tests under $(command -v qemu-arm-static || command -v qemu-arm)"
failed=0
for dir in cli/pkg/base cli/pkg/config cli/pkg/zerv internal/framework tests/e2e/handshake; do
  ctest --test-dir "$build/$dir" --output-on-failure -j "$jobs" --timeout 300 || failed=1
done
step "done"
exit $failed
