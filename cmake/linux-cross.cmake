# What the Linux cross toolchains share: Debian's cross compilers, named by
# MINSEC_TRIPLET, and their libraries and headers under /usr/TRIPLET; then
# the target's own multiarch packages (dpkg --add-architecture), which CMake
# finds under /usr/lib/<multiarch triplet> below the root. The including
# toolchain file sets CMAKE_SYSTEM_PROCESSOR and MINSEC_TRIPLET first.
set(CMAKE_SYSTEM_NAME Linux)
set(MINSEC_SYSROOT /usr/${MINSEC_TRIPLET})
set(CMAKE_C_COMPILER ${MINSEC_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MINSEC_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH ${MINSEC_SYSROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
