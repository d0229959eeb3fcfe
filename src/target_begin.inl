// Opens a target region: every function from here to the include of
// target_end.inl, the kernel's inlined helpers and templates included, is
// compiled for the instruction sets that MINSEC_TARGET names, whatever the
// build's target; nothing outside it is. The includer defines MINSEC_TARGET
// before the include, as a string in the form of GCC's and clang's target
// attribute ("avx2", or a list "avx512f,avx512bw"); target_end.inl closes
// the region and undefines it. Regions do not nest.
//
// GCC takes the region as push_options and target pragmas, clang as an
// attribute pushed onto every function; MSVC compiles any intrinsic
// anywhere and needs none. The pragmas are formed with _Pragma, as a
// #pragma line takes no macro for its string.
#ifndef MINSEC_TARGET
#error "target_begin.inl: define MINSEC_TARGET first"
#endif
#ifdef MINSEC_TARGET_OPEN
#error "target_begin.inl: a target region is open already"
#endif
#define MINSEC_TARGET_OPEN 1

#define MINSEC_PRAGMA(words) _Pragma(#words)
#if defined(__clang__)
#define MINSEC_TARGET_PUSH(isa)                                                \
  MINSEC_PRAGMA(                                                               \
      clang attribute push(__attribute__((target(isa))), apply_to = function))
#elif defined(__GNUC__)
#define MINSEC_TARGET_PUSH(isa)                                                \
  MINSEC_PRAGMA(GCC push_options) MINSEC_PRAGMA(GCC target(isa))
#else
#define MINSEC_TARGET_PUSH(isa)
#endif
MINSEC_TARGET_PUSH(MINSEC_TARGET)
#undef MINSEC_TARGET_PUSH
