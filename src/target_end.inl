// Closes the target region that target_begin.inl opened.
#ifndef MINSEC_TARGET_OPEN
#error "target_end.inl: no target region is open"
#endif
#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif
#undef MINSEC_PRAGMA
#undef MINSEC_TARGET_OPEN
#undef MINSEC_TARGET
