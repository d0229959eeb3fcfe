# Cross-compiles minsec for 64-bit ARM Linux with Debian's
# g++-aarch64-linux-gnu. Tests run under qemu-user (Debian's qemu-user),
# which finds the cross libc through -L.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(MINSEC_TRIPLET aarch64-linux-gnu)
set(MINSEC_SYSROOT /usr/${MINSEC_TRIPLET})
set(CMAKE_C_COMPILER ${MINSEC_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MINSEC_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH ${MINSEC_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(MINSEC_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(MINSEC_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MINSEC_QEMU} -L ${MINSEC_SYSROOT})
endif()
