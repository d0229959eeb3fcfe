// Throughput of the scanner core, in bytes per second, for every kernel the
// CPU has, on the corpora that stress it differently: the scan alone
// (scan/), and the scan with the output lines formed (lines/).
#include "corpora.hpp"
#include "io_sizes.hpp"
#include "minsec/scan.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  static const std::string dense_times = corpus_of("dense_times");
  static const std::string made[] = {minsec::bench::made_corpus(2, 4 << 20),
                                     minsec::bench::made_corpus(3, 4 << 20),
                                     minsec::bench::made_corpus(4, 4 << 20)};
  return which == 0 ? logs : which == 1 ? dense_times : made[which - 2];
}

using minsec::bench::corpus_names;

void scan(benchmark::State &state, const minsec::Kernel &kernel, int which) {
  const std::string &data = corpus(which);
  std::size_t found = 0;
  for (auto _ : state) {
    minsec::Scanner scanner(kernel);
    // Fed chunk by chunk, in reads of minsec's read size, as lines() is.
    for (std::size_t at = 0; at < data.size(); at += minsec::read_size)
      scanner.feed(data.data() + at,
                   std::min(minsec::read_size, data.size() - at),
                   [&found](const char *mmss) {
                     found += static_cast<unsigned char>(mmss[0]);
                   });
    scanner.finish();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(data.size()));
}

// An output as minsec's: room for the kernel's lines, and each time through
// put in one 8-byte load and store, in a buffer that starts over when full
// (nothing is written anywhere), of the capacity minsec's has. LF line
// ends.
class Lines {
public:
  char *room(std::size_t need) {
    if (capacity - len_ < need)
      flush();
    return buf_ + len_;
  }
  void wrote(std::size_t n) { len_ += n; }
  void put(const char *mmss) {
    std::uint64_t time;
    std::memcpy(&time, mmss - minsec::minsec_pos, sizeof time);
    time = time >> (8 * minsec::minsec_pos) | std::uint64_t{'\n'}
                                                  << (8 * minsec::minsec_len);
    std::memcpy(buf_ + len_, &time, sizeof time);
    len_ += minsec::minsec_len + 1;
    if (len_ > capacity - (minsec::minsec_len + 1))
      flush();
  }
  void flush() {
    benchmark::DoNotOptimize(buf_[0]);
    len_ = 0;
  }

private:
  static constexpr std::size_t capacity =
      minsec::output_capacity(minsec::minsec_len + 1);
  char buf_[capacity + sizeof(std::uint64_t)];
  std::size_t len_ = 0;
};

// The scan with the output lines formed, through the line path: by the
// kernel itself where it has lines, through put where it has none.
void lines(benchmark::State &state, const minsec::Kernel &kernel, int which) {
  const std::string &data = corpus(which);
  static Lines out;
  for (auto _ : state) {
    minsec::Scanner scanner(kernel);
    // In reads of minsec's read size.
    for (std::size_t at = 0; at < data.size(); at += minsec::read_size)
      scanner.feed_lines(data.data() + at,
                         std::min(minsec::read_size, data.size() - at), '\n', 1,
                         out);
    scanner.finish();
    benchmark::ClobberMemory();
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
  for (const minsec::Kernel &kernel : minsec::kernels())
    for (int which = 0; which < minsec::bench::corpus_count; ++which)
      benchmark::RegisterBenchmark(
          (std::string("lines/") + kernel.name + "/" + corpus_names[which])
              .c_str(),
          [&kernel, which](benchmark::State &s) { lines(s, kernel, which); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
