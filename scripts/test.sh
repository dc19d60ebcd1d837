#!/usr/bin/env bash
# Installs what is missing, checks the layers, builds, and runs every test:
# the normal build, then AddressSanitizer with UndefinedBehaviorSanitizer,
# ThreadSanitizer, and a bounded libFuzzer run (FUZZ_SECONDS, 60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

# On a Mac: the helper and the unit tests (core, base, runtime and the
# macOS mappings, on fakes); the backend tests and the end-to-end tests need
# a Linux desktop. The dependencies come from Homebrew (see the README).
if [ "$(uname -s)" = Darwin ]; then
  configure_and_build() { cmake -S . -B build/release -G Ninja "$@" >/dev/null &&
                          cmake --build build/release; }
  configure_and_build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  ctest --test-dir build/release --output-on-failure --timeout 300
  echo "== unit tests passed (macOS)"
  exit 0
fi

./scripts/install-deps.sh

# Seconds, before the builds: an include that crosses a layer the wrong way
# fails here, and so does a check that has stopped finding them.
echo "== layers"
python3 scripts/check-layers.py
python3 tests/scripts/check_layers_test.py

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {
  echo "== tests: $1"
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 300
}

configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests build/release

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DGLIMRA_SANITIZE=address
run_tests build/asan

# The GIO tests add tests/gio_tsan_suppressions.txt to these options for
# themselves (see tests/CMakeLists.txt): GIO's application registry starts
# GLib's uninstrumented worker thread, whose locking TSan cannot see.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
configure_and_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMRA_SANITIZE=thread
run_tests build/tsan

echo "== fuzzing: options_fuzzer for ${fuzz_seconds}s"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLIMRA_BUILD_FUZZERS=ON -DGLIMRA_BUILD_TESTS=OFF -DGLIMRA_SANITIZE=address >/dev/null
cmake --build build/fuzz -j "$jobs" --target options_fuzzer
mkdir -p build/fuzz/corpus
if ! build/fuzz/fuzz/options_fuzzer -max_total_time="$fuzz_seconds" -dict=fuzz/options.dict \
  -print_final_stats=1 build/fuzz/corpus fuzz/corpus/options >build/fuzz/fuzz.log 2>&1; then
  cat build/fuzz/fuzz.log
  exit 1
fi
grep -E "^(Done|stat::)" build/fuzz/fuzz.log

# The macOS backend, cross-built against a macOS SDK where one is given
# (none comes with the project or CI).
if [ -n "${GLIMRA_MACOS_SDK:-}" ]; then
  echo "== macOS cross-build against $GLIMRA_MACOS_SDK"
  ./scripts/check-macos.sh "$GLIMRA_MACOS_SDK" ${GLIMRA_MACOS_OVERLAY:+"$GLIMRA_MACOS_OVERLAY"}
else
  echo "== macOS cross-build skipped: GLIMRA_MACOS_SDK does not name a macOS SDK"
fi

echo "== all tests passed"
