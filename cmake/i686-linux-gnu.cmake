# Cross-compiles minsec for 32-bit x86 Linux with Debian's
# g++-i686-linux-gnu. An x86-64 kernel runs the programs natively; they are
# pointed at the cross libc, so that no i386 system libraries are needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINSEC_TRIPLET i686-linux-gnu)
set(MINSEC_SYSROOT /usr/${MINSEC_TRIPLET})
set(CMAKE_C_COMPILER ${MINSEC_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MINSEC_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH ${MINSEC_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${MINSEC_SYSROOT}/lib/ld-linux.so.2 -Wl,-rpath,${MINSEC_SYSROOT}/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,${MINSEC_SYSROOT}/lib")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath,${MINSEC_SYSROOT}/lib")
