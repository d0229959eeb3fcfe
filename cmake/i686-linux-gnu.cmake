# Cross-compiles minsec for 32-bit x86 Linux with Debian's
# g++-i686-linux-gnu. An x86-64 kernel runs the programs natively; they are
# pointed at the cross libc, so that no i386 system libraries are needed.
# That makes them test builds: they run only where the cross libc is, and
# packaging/CMakeLists.txt makes no package of them.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINSEC_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

set(MINSEC_CROSS_LOADER ${MINSEC_SYSROOT}/lib/ld-linux.so.2)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${MINSEC_CROSS_LOADER} -Wl,-rpath,${MINSEC_SYSROOT}/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,${MINSEC_SYSROOT}/lib")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath,${MINSEC_SYSROOT}/lib")

