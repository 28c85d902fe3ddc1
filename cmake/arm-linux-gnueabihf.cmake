# Cross toolchain: the camera head board, 32-bit ARM Linux (ARMv7, hard-float EABI), with Debian's
# arm-linux-gnueabihf g++ 12 and its default code generation (ARMv7-A, VFPv3-D16, Thumb-2).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VOR_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER   ${VOR_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VOR_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VOR_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs built here run through qemu-user with the cross toolchain's armhf runtime (tests and
# try-runs); the wrapper also lets a test start another of the tree's programs.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/qemu-run)
