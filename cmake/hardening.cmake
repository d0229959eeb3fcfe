# The hardening that distributions give their programs, for the program
# itself (not the tests): minsec_harden(TARGET), in every build type a
# packager may choose (CMAKE_BUILD_TYPE, or each of CMAKE_CONFIGURATION_TYPES
# in a multi-config build: Release, RelWithDebInfo, MinSizeRel, None as
# Debian's packages build, ...). GCC and clang on ELF platforms only; MinGW
# and MSVC builds link as their toolchains do.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

function(minsec_harden target)
  if(MSVC OR MINGW OR APPLE)
    return()
  endif()
  # Relocations are resolved at start and made read-only, in every build
  # type.
  target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
  # libc's checked functions, at level 2, in each build type whose flags
  # optimise (without optimisation they do nothing, and older glibc versions
  # warn of them), unless the packager's flags for that type or the compiler
  # itself (as on Ubuntu) already choose a level: a second definition would
  # be a redefinition warning, an error with -Werror.
  if(CMAKE_CONFIGURATION_TYPES)
    set(types ${CMAKE_CONFIGURATION_TYPES})
    # The checks' own project knows no types but its generator's defaults
    # unless it is given these.
    list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_CONFIGURATION_TYPES)
  else()
    set(types ${CMAKE_BUILD_TYPE})
  endif()
  set(fortified "")
  foreach(type IN LISTS types)
    string(TOUPPER "${type}" upper)
    if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}" MATCHES "_FORTIFY_SOURCE")
      continue()
    endif()
    # Compiled with the type's own flags (CMAKE_CXX_FLAGS_<TYPE>), and asked
    # again at every configure, since the flags may have changed.
    set(CMAKE_TRY_COMPILE_CONFIGURATION ${type})
    unset(MINSEC_FORTIFY_${upper} CACHE)
    check_cxx_source_compiles([[
      #ifdef _FORTIFY_SOURCE
      #error the compiler sets _FORTIFY_SOURCE
      #endif
      #ifndef __OPTIMIZE__
      #error the build type does not optimise
      #endif
      int main() { return 0; }]] MINSEC_FORTIFY_${upper})
    if(MINSEC_FORTIFY_${upper})
      list(APPEND fortified ${type})
    endif()
  endforeach()
  if(fortified)
    list(JOIN fortified "," types)
    target_compile_definitions(${target} PRIVATE
                               $<$<CONFIG:${types}>:_FORTIFY_SOURCE=2>)
  endif()
endfunction()
