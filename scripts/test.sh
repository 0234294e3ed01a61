#!/usr/bin/env bash
# Builds the project twice (release, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in both, with
# warnings in our own code as errors; then the chip and its vector tests
# cross-built for arm64 and run under qemu, the threaded tests once more under
# ThreadSanitizer, and the fuzz targets over their seed corpora.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVOZ_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
# The Debian package, installed, used and removed (as root only; skips otherwise).
bash scripts/package-test.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOZ_SANITIZE=ON -DVOZ_BENCH=OFF -DVOZ_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/../scripts/lsan.supp:print_suppressions=0" ctest --output-on-failure -j"$jobs")

# arm64: the chip alone (its libraries are not here for arm64), built with the
# cross compiler and its vector tests run under qemu; they must be exact on
# the scalar path, the only one there. About a minute (half of it the build).
cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVOZ_CHIP_ONLY=ON -DVOZ_WERROR=ON >/dev/null
cmake --build build-arm64 -j"$jobs" --target chip_tests
qemu-aarch64-static build-arm64/tests/chip/chip_tests --gtest_brief=1

# ThreadSanitizer: the tests whose code runs on several threads (the machine
# clock and its timers, the player on the sound device's thread, the live
# output, and the program itself in a window or a terminal, where the display
# reads what the player writes). No suppressions: a race it reports is ours
# to mend. The program the window and terminal tests start is built with it
# too, and stops at the first race (status 66), which fails its test.
tsan_tests=(platform/platform_tests player/player_test audio/audio_tests audio/audio_module_tests
            e2e/e2e_window_test midi/midi_window_tests tty/tty_program_test)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOZ_TSAN=ON -DVOZ_BENCH=OFF -DVOZ_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_tests[@]##*/}" vozivezivu
for t in "${tsan_tests[@]}"; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build-tsan/tests/$t" --gtest_brief=1
done

# The fuzz targets over their seed corpora (clang, libFuzzer).
bash fuzz/run.sh 0
