# Cross-compiles minsec for 64-bit ARM Linux with Debian's
# g++-aarch64-linux-gnu. Tests run under qemu-user (Debian's qemu-user),
# which finds the cross libc through -L.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MINSEC_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

find_program(MINSEC_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(MINSEC_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MINSEC_QEMU} -L ${MINSEC_SYSROOT})
endif()
