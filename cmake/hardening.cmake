# The hardening that distributions give their programs, for the program
# itself (not the tests): minsec_harden(TARGET). GCC and clang on ELF
# platforms only; MinGW and MSVC builds link as their toolchains do.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

function(minsec_harden target)
  if(MSVC OR MINGW OR APPLE)
    return()
  endif()
  # Relocations are resolved at start and made read-only.
  target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
  # libc's checked functions, at level 2 unless the packager's flags or the
  # compiler itself (as on Ubuntu) already choose a level: a second
  # definition would be a redefinition warning, an error with -Werror.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
  if(flags MATCHES "_FORTIFY_SOURCE")
    return()
  endif()
  set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX_FLAGS_${build_type}} -O2")
  check_cxx_source_compiles([[
    #ifdef _FORTIFY_SOURCE
    #error the compiler sets _FORTIFY_SOURCE
    #endif
    int main() { return 0; }]] MINSEC_FORTIFY_FREE)
  unset(CMAKE_REQUIRED_FLAGS)
  if(MINSEC_FORTIFY_FREE)
    # It does nothing without optimisation, where older glibc versions
    # warn of it.
    target_compile_definitions(${target} PRIVATE
                               $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
endfunction()
