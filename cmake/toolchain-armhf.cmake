# Cross build for 32-bit ARM Linux (linux_arm, Debian's armhf: ARMv7, hard float) with Debian's cross
# compiler (g++-arm-linux-gnueabihf) against a private sysroot of Debian armhf packages, which
# scripts/arm.sh lays out (the -dev packages cannot all be co-installed through multiarch).
#
#   cmake -S . -B build-arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# The sysroot is ZERV_ARM_SYSROOT (cache variable or environment), by default build-arm-sysroot/ in the
# checkout. Tests run under qemu-user (qemu-arm-static or qemu-arm) with the sysroot as its library
# prefix, so ctest runs the armhf test programs on the build machine.
#
# Debian bookworm's armhf libraries use a 32-bit time_t: nothing here asks for _TIME_BITS=64, so every
# object of the link agrees on one time_t width. 64-bit file offsets are set for every build by the
# top-level CMakeLists.txt.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes on every std::map iterator that the ARM calling convention for such arguments changed in
# GCC 7.1; everything in this link is built by a later GCC, so the note says nothing here.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

if(NOT ZERV_ARM_SYSROOT)
  if(DEFINED ENV{ZERV_ARM_SYSROOT} AND NOT "$ENV{ZERV_ARM_SYSROOT}" STREQUAL "")
    set(ZERV_ARM_SYSROOT "$ENV{ZERV_ARM_SYSROOT}")
  else()
    get_filename_component(ZERV_ARM_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build-arm-sysroot" ABSOLUTE)
  endif()
endif()
if(NOT EXISTS "${ZERV_ARM_SYSROOT}/usr/include/arm-linux-gnueabihf")
  message(FATAL_ERROR "No armhf sysroot at ${ZERV_ARM_SYSROOT}: run scripts/arm.sh (or set ZERV_ARM_SYSROOT)")
endif()
set(ZERV_ARM_SYSROOT "${ZERV_ARM_SYSROOT}" CACHE PATH "Sysroot of Debian armhf packages for the cross build")
# try_compile projects read this file again: hand them the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZERV_ARM_SYSROOT)
set(ENV{ZERV_ARM_SYSROOT} "${ZERV_ARM_SYSROOT}")

set(CMAKE_SYSROOT "${ZERV_ARM_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${ZERV_ARM_SYSROOT}")
# Programs (protoc, grpc_cpp_plugin, ccache) are the build machine's; libraries, headers and CMake
# packages come from the sysroot only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files and prefixes their paths with it.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ZERV_ARM_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${ZERV_ARM_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${ZERV_ARM_SYSROOT}/usr/lib/pkgconfig:${ZERV_ARM_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Run the armhf test programs under user-mode emulation; dynamic ones find their loader and libraries
# in the sysroot.
find_program(ZERV_QEMU_ARM NAMES qemu-arm-static qemu-arm)
if(ZERV_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZERV_QEMU_ARM};-L;${ZERV_ARM_SYSROOT}")
endif()
