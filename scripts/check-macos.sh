#!/usr/bin/env bash
# check-macos.sh SDK [OVERLAY] — builds the whole helper for macOS on Linux:
# configured with CMake (cmake/macos-cross.cmake), compiled and linked for
# arm64 and for x86_64 against the SDK's headers and .tbd stubs, joined into
# one universal binary with llvm-lipo. Nothing is run: this proves that the
# Objective-C++ backend and the core compile (availability errors included,
# -Werror=unguarded-availability-new) and that every symbol resolves.
#
#   SDK      a MacOSX*.sdk folder (never part of the project)
#   OVERLAY  a folder of FRAMEWORK.framework/FRAMEWORK.tbd stubs the SDK copy
#            lacks (a trimmed SDK may miss Foundation.tbd)
#
# The arm64 tree also builds the unit tests (compiled and linked, not run).
#
# libdeflate, pixman and (for the tests) libpng are built from their release
# tarballs (libdeflate_1.14.orig.tar.gz, pixman_0.42.2.orig.tar.gz,
# libpng1.6_1.6.39.orig.tar.gz), looked for in GLIMRA_MACOS_SOURCES (default:
# the folder beside the SDK named "sources"); `apt-get source --download-only
# libdeflate pixman libpng1.6` with a bookworm deb-src entry fetches them.
# Build trees go to build/macos-*.
# Prints one line per step and, last, "N passed, M failed"; exits 1 when a
# step failed, 2 on bad usage.
set -u -o pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
SDK=$(cd "$1" 2>/dev/null && pwd) || { echo "no such SDK folder: $1" >&2; exit 2; }
OVERLAY=""
if [ $# -eq 2 ]; then OVERLAY=$(cd "$2" 2>/dev/null && pwd) || { echo "no such folder: $2" >&2; exit 2; }; fi
SOURCES=${GLIMRA_MACOS_SOURCES:-$(dirname "$SDK")/sources}
ROOT=$(pwd)
BUILD=$ROOT/build
LIPO=$(command -v llvm-lipo-14 || command -v llvm-lipo || echo /usr/lib/llvm-14/bin/llvm-lipo)
OBJDUMP=$(command -v llvm-objdump-14 || command -v llvm-objdump || echo llvm-objdump)
LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
            -DCMAKE_OBJCXX_COMPILER_LAUNCHER=ccache)
fi
# A host's LIBRARY_PATH or CPATH must not reach a Mach-O compile or link.
unset LIBRARY_PATH CPATH CPLUS_INCLUDE_PATH

PASSED=0 FAILED=0
# step NAME FUNCTION...: runs one step; its output only on failure.
step() {
  local name=$1; shift
  local out
  if out=$("$@" 2>&1); then
    PASSED=$((PASSED + 1)); echo "PASS $name"
  else
    FAILED=$((FAILED + 1)); echo "FAIL $name"
    printf '%s\n' "$out" | grep -E 'error|Error|undefined|FAILED' | head -30 | sed 's/^/     | /'
    printf '%s\n' "$out" | tail -5 | sed 's/^/     | /'
  fi
}

unpack_sources() {
  mkdir -p "$BUILD/macos-sources" &&
  tar -xzf "$SOURCES/libdeflate_1.14.orig.tar.gz" -C "$BUILD/macos-sources" &&
  tar -xzf "$SOURCES/pixman_0.42.2.orig.tar.gz" -C "$BUILD/macos-sources" &&
  tar -xzf "$SOURCES/libpng1.6_1.6.39.orig.tar.gz" -C "$BUILD/macos-sources"
}

cross_flags() {  # ARCH: the CMake options every cross tree of ARCH takes
  echo -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/macos-cross.cmake" -DGLIMRA_MACOS_SDK="$SDK" \
    ${OVERLAY:+-DGLIMRA_MACOS_OVERLAY="$OVERLAY"} -DCMAKE_OSX_ARCHITECTURES="$1" \
    -DGLIMRA_MACOS_PREFIX="$BUILD/macos-$1/prefix"
}

third_party() {  # ARCH
  local tree=$BUILD/macos-$1/third-party
  cmake -S cmake/macos-third-party -B "$tree" -G Ninja $(cross_flags "$1") "${LAUNCHER[@]}" \
    -DCMAKE_INSTALL_PREFIX="$BUILD/macos-$1/prefix" \
    -DLIBDEFLATE_SOURCE="$BUILD/macos-sources/libdeflate-1.14" \
    -DPIXMAN_SOURCE="$BUILD/macos-sources/pixman-0.42.2" \
    -DLIBPNG_SOURCE="$BUILD/macos-sources/libpng-1.6.39" &&
  cmake --build "$tree" -j2 && cmake --install "$tree"
}

helper() {  # ARCH [TESTS: ON builds the unit tests too]
  local tree=$BUILD/macos-$1/helper
  # A failed build must leave no binary of an earlier one for the next steps.
  rm -f "$tree/src/NimbalGlimraHelper" "$BUILD/macos-universal/NimbalGlimraHelper"
  cmake -S . -B "$tree" -G Ninja $(cross_flags "$1") "${LAUNCHER[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMRA_BUILD_TESTS="${2:-OFF}" &&
  cmake --build "$tree" -j2 --target NimbalGlimraHelper
}

unit_tests() {  # ARCH
  local binary=$BUILD/macos-$1/helper/tests/glimra_unit_tests
  rm -f "$binary"
  cmake --build "$BUILD/macos-$1/helper" -j2 --target glimra_unit_tests &&
  "$OBJDUMP" --macho --private-header "$binary" | grep -q MH_MAGIC_64
}

# The binary is a Mach-O of ARCH for macOS 13, links ScreenCaptureKit and
# carries its Info.plist (the identity its permissions attach to).
inspect() {  # ARCH CPU
  local binary=$BUILD/macos-$1/helper/src/NimbalGlimraHelper headers
  headers=$("$OBJDUMP" --macho --private-header --private-headers "$binary") &&
  grep -q " $2 " <<<"$headers" && grep -q "minos 13.0" <<<"$headers" &&
  grep -q "ScreenCaptureKit.framework" <<<"$headers" &&
  "$OBJDUMP" --macho --section-headers "$binary" | grep -q __info_plist
}

universal() {
  mkdir -p "$BUILD/macos-universal" &&
  "$LIPO" -create "$BUILD/macos-arm64/helper/src/NimbalGlimraHelper" \
    "$BUILD/macos-x86_64/helper/src/NimbalGlimraHelper" \
    -output "$BUILD/macos-universal/NimbalGlimraHelper" &&
  "$LIPO" -info "$BUILD/macos-universal/NimbalGlimraHelper" | grep -q "x86_64 arm64\|arm64 x86_64"
}

echo "SDK: $SDK${OVERLAY:+, overlay: $OVERLAY}"
step "unpack libdeflate 1.14, pixman 0.42.2 and libpng 1.6.39 from $SOURCES" unpack_sources
for arch in arm64 x86_64; do
  cpu=ARM64; [ "$arch" = x86_64 ] && cpu=X86_64
  tests=OFF; [ "$arch" = arm64 ] && tests=ON
  step "$arch: libdeflate, pixman and libpng built" third_party "$arch"
  step "$arch: helper configured, compiled and linked" helper "$arch" "$tests"
  step "$arch: Mach-O for $cpu, macOS 13.0, ScreenCaptureKit, Info.plist" inspect "$arch" "$cpu"
  if [ "$tests" = ON ]; then
    step "$arch: unit tests compiled and linked (not run)" unit_tests "$arch"
  fi
done
step "universal binary (llvm-lipo) holds arm64 and x86_64" universal
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
