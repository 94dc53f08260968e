# Cross build for the ARM board (i.MX6UL class, hard float) with Debian's
# arm-linux-gnueabihf cross compiler and the armhf packages of its multiarch
# tree (/usr/lib/arm-linux-gnueabihf). tools/cross-build.sh installs both.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Libraries and package files of the target only; programs of the PC.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The board's own platform layer (real devices, real commands) unless the
# build asks for the sim: the tests run on the ARM instruction set and ABI
# with the simulated board, under qemu-arm on the PC.
set(ZEL_PLATFORM board CACHE STRING "Target platform: sim (PC) or board (ARM cross build)")

# Test programs run under Debian's qemu-user (tools/qemu-arm-run) with the
# armhf libraries of the multiarch tree, which sit where the board keeps its
# own (/lib and /usr/lib below the root /).
find_program(ZEL_QEMU_ARM qemu-arm)
if(ZEL_QEMU_ARM)
  get_filename_component(zel_qemu_run ${CMAKE_CURRENT_LIST_DIR}/../tools/qemu-arm-run ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${zel_qemu_run})
endif()

# pkg-config finds the armhf package files (codec libraries), not the PC's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
