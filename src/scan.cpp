// The list of kernels and the choice among them.
#include "kernels.hpp"

namespace minsec {
namespace {

using namespace detail;

bool always() { return true; }

// Every kernel built for this architecture, from the reference to the
// fastest. A CPU runs a prefix of it.
const Kernel built_kernels[] = {
    {"scalar", find_scalar, always, lines_scalar},
#ifdef MINSEC_X86_64
    {"sse2", sse2::find_blocks, always, sse2::lines_blocks},
    {"avx2", avx2::find_blocks, cpu_has_avx2, avx2::lines_blocks},
    {"avx512", avx512::find_blocks, cpu_has_avx512, avx512::lines_blocks},
#endif
#ifdef MINSEC_AARCH64
    {"neon", neon::find_blocks, always, neon::lines_blocks},
#endif
};

constexpr std::size_t built_count =
    sizeof built_kernels / sizeof built_kernels[0];

} // namespace

Kernels all_kernels() { return {built_kernels, built_count}; }

Kernels kernels() {
  std::size_t n = 1;
  while (n < built_count && built_kernels[n].supported())
    ++n;
  return {built_kernels, n};
}

const Kernel &best_kernel() {
#ifdef MINSEC_BENCH_KERNEL
  // A benchmark build (CMake's MINSEC_BENCH_KERNEL): the named kernel, to
  // time the whole program on it; it stops where this CPU cannot run it.
  for (const Kernel &k : kernels())
    if (std::strcmp(k.name, MINSEC_BENCH_KERNEL) == 0)
      return k;
  std::fprintf(stderr, "minsec: this CPU cannot run kernel %s\n",
               MINSEC_BENCH_KERNEL);
  std::exit(1);
#endif
  return kernels().back();
}

} // namespace minsec
