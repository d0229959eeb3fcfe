# Cross-compiles minsec for 64-bit ARM Linux with Debian's
# g++-aarch64-linux-gnu. Tests run under qemu-user (Debian's qemu-user),
# which finds the cross libc through -L.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MINSEC_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# Programs in the build tree look in the cross libc first. The arm64 libc of
# dpkg's multiarch (installed for the benchmark library) is listed in the
# host's ld.so.cache, which the emulated loader reads too; taken with the
# cross loader it hangs at fork. Installed programs carry no such path.
set(CMAKE_BUILD_RPATH ${MINSEC_SYSROOT}/lib)

find_program(MINSEC_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(MINSEC_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MINSEC_QEMU} -L ${MINSEC_SYSROOT})
endif()
