#!/usr/bin/env bash
# Packs the built provider the way Terraform's registries and mirrors lay releases out:
#
#   dist/terraform-provider-zerv_<version>_linux_amd64.zip   (terraform-provider-zerv_v<version> inside)
#   dist/terraform-provider-zerv_<version>_linux_arm.zip     (when the armhf binary is built)
#   dist/terraform-provider-zerv_<version>_SHA256SUMS
#
# The amd64 binary is taken from $BUILD_DIR (default build/, scripts/setup.sh builds it), the armhf one
# from $ARM_BUILD_DIR (default build-arm/, scripts/arm.sh builds it). Binaries are stripped in the zip.
# Usage: scripts/release.sh [--require-arm]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(terraform-provider-zerv VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
dist="${DIST_DIR:-$here/dist}"
amd64_bin="${BUILD_DIR:-$here/build}/terraform-provider-zerv"
arm_bin="${ARM_BUILD_DIR:-$here/build-arm}/terraform-provider-zerv"
require_arm=false
for arg in "$@"; do
  case "$arg" in
    --require-arm) require_arm=true ;;
    *) echo "usage: $0 [--require-arm]" >&2; exit 2 ;;
  esac
done

name="terraform-provider-zerv"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dist"
rm -f "$dist/${name}_${version}_"*

# pack <binary> <target> <strip program>
pack() {
  local bin=$1 target=$2 strip=$3
  mkdir -p "$work/$target"
  cp "$bin" "$work/$target/${name}_v${version}"
  if command -v "$strip" >/dev/null 2>&1; then "$strip" "$work/$target/${name}_v${version}"; fi
  chmod 0755 "$work/$target/${name}_v${version}"
  # Fixed time stamps: the same binary gives the same zip.
  touch -d @0 "$work/$target/${name}_v${version}"
  (cd "$work/$target" && zip -q -X "$dist/${name}_${version}_${target}.zip" "${name}_v${version}")
  echo "wrote $dist/${name}_${version}_${target}.zip"
}

if [ ! -x "$amd64_bin" ]; then
  echo "no amd64 provider at $amd64_bin: run scripts/setup.sh first" >&2
  exit 1
fi
pack "$amd64_bin" linux_amd64 strip
if [ -x "$arm_bin" ]; then
  pack "$arm_bin" linux_arm arm-linux-gnueabihf-strip
elif $require_arm; then
  echo "no armhf provider at $arm_bin: run scripts/arm.sh first" >&2
  exit 1
else
  echo "no armhf provider at $arm_bin (scripts/arm.sh builds it): linux_arm left out"
fi

(cd "$dist" && sha256sum "${name}_${version}_"*.zip >"${name}_${version}_SHA256SUMS")
echo "wrote $dist/${name}_${version}_SHA256SUMS"
