# Cross-compiles minsec for 32-bit x86 Linux with Debian's
# g++-i686-linux-gnu. An x86-64 kernel runs the programs natively; they are
# pointed at the cross libc, so that no i386 system libraries are needed.
# That makes them test builds: they run only where the cross libc is, and
# no package is made from them.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINSEC_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${MINSEC_SYSROOT}/lib/ld-linux.so.2 -Wl,-rpath,${MINSEC_SYSROOT}/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,${MINSEC_SYSROOT}/lib")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath,${MINSEC_SYSROOT}/lib")

# What cpack says in such a build folder, instead of making packages.
set(MINSEC_NO_PACKAGES
    "No packages from the i686 build: its programs load the cross libc's loader (${MINSEC_SYSROOT}/lib/ld-linux.so.2), which a real i386 system does not have. It is a test build.")
