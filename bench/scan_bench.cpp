// Throughput of the scanner core, in bytes per second, for every kernel the
// CPU has, on the corpora that stress it differently.
#include "corpora.hpp"
#include "minsec/scan.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The generator's output, made once per corpus by running gen_logs, through
// the emulator of a cross build (its words separated by '|').
std::string corpus_of(const char *kind) {
  std::string cmd = std::string(MINSEC_EMULATOR) + "|" + MINSEC_GEN_LOGS + "|" +
                    kind + "|4194304";
  std::replace(cmd.begin(), cmd.end(), '|', ' ');
  FILE *pipe = popen(cmd.c_str(), "r");
  std::string data;
  char buf[65536];
  for (std::size_t n; pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
    data.append(buf, n);
  // Figures on an empty corpus would look fine and mean nothing.
  if (!pipe || pclose(pipe) != 0 || data.empty()) {
    std::fprintf(stderr, "minsec_bench: %s: no corpus\n", cmd.c_str());
    std::exit(1);
  }
  return data;
}

const std::string &corpus(int which) {
  static const std::string logs = corpus_of("logs");
  static const std::string times = corpus_of("times");
  static const std::string made[] = {minsec::bench::made_corpus(2, 4 << 20),
                                     minsec::bench::made_corpus(3, 4 << 20),
                                     minsec::bench::made_corpus(4, 4 << 20)};
  return which == 0 ? logs : which == 1 ? times : made[which - 2];
}

using minsec::bench::corpus_names;

void scan(benchmark::State &state, const minsec::Kernel &kernel, int which) {
  const std::string &data = corpus(which);
  std::size_t found = 0;
  for (auto _ : state) {
    minsec::Scanner scanner(kernel);
    // Fed chunk by chunk, as a stream of reads hands the data over, in 1 MiB
    // chunks (minsec's own read size is `chunk` in tools/minsec.cpp).
    for (std::size_t at = 0; at < data.size(); at += 1 << 20)
      scanner.feed(data.data() + at,
                   std::min<std::size_t>(1 << 20, data.size() - at),
                   [&found](const char *mmss) {
                     benchmark::DoNotOptimize(
                         found += static_cast<unsigned char>(mmss[0]));
                   });
    scanner.finish();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(data.size()));
}

} // namespace

int main(int argc, char **argv) {
  for (const minsec::Kernel &kernel : minsec::kernels())
    for (int which = 0; which < minsec::bench::corpus_count; ++which)
      benchmark::RegisterBenchmark(
          (std::string("scan/") + kernel.name + "/" + corpus_names[which])
              .c_str(),
          [&kernel, which](benchmark::State &s) { scan(s, kernel, which); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
