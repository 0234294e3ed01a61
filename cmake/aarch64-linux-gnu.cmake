# Cross-building for 64-bit ARM (arm64) with Debian's g++-aarch64-linux-gnu;
# programs built with it run here under qemu-aarch64-static. Used with
# -DVOZ_CHIP_ONLY=ON (scripts/test.sh), as the other libraries are not there
# for arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
# Linked statically, the tests need no arm64 libraries at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
