#!/usr/bin/env bash
# Builds the engine-side test programs with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan/ and runs them (not part of CI: a second full build). Usage: scripts/sanitize.sh
set -euo pipefail
cd "$(dirname "$0")/.."
FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$FLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$FLAGS"
TESTS=(platform core report engine agents fields vbscript nest snapdiff cli)
cmake --build build-asan -j"$(nproc)" --target corvane $(printf '%s_tests ' "${TESTS[@]}")
export LANG=C.UTF-8 TZ=UTC QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${TESTS[@]}"; do
  echo "== $t"
  "build-asan/tests/$t/${t}_tests" --gtest_brief=1 || status=1
done
exit $status
