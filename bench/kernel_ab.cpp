// The x86-64 block kernels of two source trees in one process, taking turns
// every few milliseconds on 256 KiB of each corpus, so that a change in the
// machine's load falls on both alike. Built and run by kernel_ab.sh, which
// compiles the older tree's kernels into the namespaces sse2_0 and avx2_0.
//
//   kernel_ab LOGS TIMES [TURNS]    LOGS, TIMES: files of gen_logs output
#include "corpora.hpp"
#include "kernels.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace minsec::detail {
namespace sse2_0 {
std::size_t find_blocks(const unsigned char *, std::size_t, std::uint32_t *,
                        std::size_t *);
}
namespace avx2_0 {
std::size_t find_blocks(const unsigned char *, std::size_t, std::uint32_t *,
                        std::size_t *);
}
} // namespace minsec::detail

namespace {

using namespace minsec::detail;
using Find = std::size_t (*)(const unsigned char *, std::size_t,
                             std::uint32_t *, std::size_t *);

constexpr std::size_t total = 256 << 10;  // stays in L2, as a read chunk does
constexpr std::size_t segment = 16 << 10; // as the scanner feeds a kernel

std::string head_of(const char *path) {
  std::string s(total, '\0');
  FILE *f = std::fopen(path, "rb");
  if (!f || std::fread(&s[0], 1, total, f) != total) {
    std::fprintf(stderr, "kernel_ab: %s: need %zu bytes\n", path, total);
    std::exit(1);
  }
  std::fclose(f);
  return s;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kernel_ab LOGS TIMES [TURNS]\n");
    return 2;
  }
  int turns = argc > 3 ? std::atoi(argv[3]) : 300;
  const std::string corpora[] = {head_of(argv[1]), head_of(argv[2]),
                                 minsec::bench::made_corpus(2, total),
                                 minsec::bench::made_corpus(3, total),
                                 minsec::bench::made_corpus(4, total)};
  const auto &names = minsec::bench::corpus_names;
  const char *const kernels[] = {"sse2", "avx2"};
  const Find finds[2][2] = {{sse2_0::find_blocks, sse2::find_blocks},
                            {avx2_0::find_blocks, avx2::find_blocks}};
  if (!cpu_has_avx2()) {
    std::fprintf(stderr, "kernel_ab: this CPU has no AVX2\n");
    return 1;
  }
  std::vector<std::uint32_t> starts(segment / 8 + 1);
  std::printf("kernel/corpus                 old GB/s  new GB/s  new/old "
              "(medians of %d turns; of the fastest)\n",
              turns);
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < minsec::bench::corpus_count; ++c) {
      const auto *data =
          reinterpret_cast<const unsigned char *>(corpora[c].data());
      std::vector<double> ns[2];
      std::size_t found[2] = {0, 0};
      for (int t = 0; t < turns; ++t)
        for (int v = 0; v < 2; ++v) {
          auto t0 = std::chrono::steady_clock::now();
          for (std::size_t at = 0; at < total; at += segment) {
            std::size_t resume;
            found[v] += finds[k][v](data + at, segment, starts.data(), &resume);
          }
          ns[v].push_back(std::chrono::duration<double, std::nano>(
                              std::chrono::steady_clock::now() - t0)
                              .count());
        }
      if (found[0] != found[1]) {
        std::fprintf(stderr, "kernel_ab: %s/%s: the trees disagree\n",
                     kernels[k], names[c]);
        return 1;
      }
      for (auto &v : ns)
        std::sort(v.begin(), v.end());
      double old_ns = ns[0][ns[0].size() / 2], new_ns = ns[1][ns[1].size() / 2];
      std::printf("%s/%-22s %8.2f  %8.2f  %7.3f  %.3f\n", kernels[k], names[c],
                  total / old_ns, total / new_ns, old_ns / new_ns,
                  ns[0][0] / ns[1][0]);
    }
}
