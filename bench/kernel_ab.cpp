// The kernels of two source trees in one process, taking turns, a pass over
// 256 KiB of a corpus each, so that a change in the machine's load falls
// on both alike: find; the line path, where either tree's kernel
// has one (a kernel without one has its lines formed from find's starts,
// as the scanner's output forms them, and is marked *); and each tree's
// whole scanner with the kernel (Scanner::feed_lines into an output like
// minsec's), so that a change of the kernel and of the scanner around it
// are measured alike. Built and run by kernel_ab.sh, which compiles both
// trees alike (the older one's namespace renamed) and says why.
//
//   kernel_ab LOGS DENSE_TIMES [TURNS]    files of gen_logs output
#include "kernel_ab.hpp"
#include "corpora.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kernel_ab::Entry;
using kernel_ab::mix;

constexpr std::size_t total = 256 << 10;  // stays in L2, as a read chunk does
constexpr std::size_t segment = 16 << 10; // as the scanner feeds a kernel
// Turns run before the timed ones, so that the caches, the branch
// predictors and the clock have settled on this kernel and corpus.
constexpr int warm_up = 20;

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

// The lines of a kernel without a line path, LF ends: find, then each
// time's line as the scanner's output forms it (tools/minsec.cpp's put),
// its eight bytes loaded, shifted and stored at once.
std::size_t lines_by_find(const Entry &k, const unsigned char *data,
                          std::size_t n, std::uint32_t *starts, char *out,
                          std::size_t *resume) {
  const std::size_t count = k.find(data, n, starts, resume);
  char *o = out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t line = kernel_ab::lf_line(data + starts[i]);
    std::memcpy(o, &line, sizeof line);
    o += 6;
  }
  return static_cast<std::size_t>(o - out);
}

// One kernel over the corpus, segment by segment, the line path with LF
// lines; with hash, what it gave is hashed into *hash (outside the timed
// turns, which only add up the counts, as the scanner would read them).
// The buffers are the caller's, so that both trees use the same.
double run(const Entry &k, bool lines, const unsigned char *data,
           std::vector<std::uint32_t> &starts, std::vector<char> &out,
           std::uint64_t *hash = nullptr) {
  std::size_t sum = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < total; at += segment) {
    std::size_t resume;
    const std::size_t got =
        !lines    ? k.find(data + at, segment, starts.data(), &resume)
        : k.lines ? k.lines(data + at, segment, '\n', 1, out.data(), &resume)
                  : lines_by_find(k, data + at, segment, starts.data(),
                                  out.data(), &resume);
    sum += got + resume;
    if (hash) {
      *hash = lines ? mix(*hash, out.data(), got)
                    : mix(*hash, starts.data(), got * sizeof starts[0]);
      *hash = mix(*hash, &resume, sizeof resume);
    }
  }
  auto t1 = std::chrono::steady_clock::now();
  // The sum goes somewhere the compiler cannot see through.
  static volatile std::size_t sink;
  sink = sum;
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

// One tree's whole scanner over the corpus in one chunk (a read of
// minsec's holds more than the corpus), with the kernel named name; with
// hash, what it wrote is hashed into *hash.
double feed(bool old, const char *name, const unsigned char *data,
            std::vector<char> &out, std::uint64_t *hash = nullptr) {
  auto t0 = std::chrono::steady_clock::now();
  const std::size_t got = (old ? kernel_ab::old_feed : kernel_ab::new_feed)(
      name, data, total, out.data(), out.size(), hash);
  auto t1 = std::chrono::steady_clock::now();
  static volatile std::size_t sink;
  sink = got;
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

const Entry *named(const Entry *table, std::size_t n, const char *name) {
  for (std::size_t i = 0; i < n; ++i)
    if (std::strcmp(table[i].name, name) == 0)
      return &table[i];
  return nullptr;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kernel_ab LOGS TIMES [TURNS]\n");
    return 2;
  }
  const int turns = argc > 3 ? std::atoi(argv[3]) : 300;
  const std::string corpora[] = {head_of(argv[1]), head_of(argv[2]),
                                 minsec::bench::made_corpus(2, total),
                                 minsec::bench::made_corpus(3, total),
                                 minsec::bench::made_corpus(4, total)};
  const auto &names = minsec::bench::corpus_names;
  Entry old_table[16], new_table[16];
  const std::size_t old_n = kernel_ab::old_tree(old_table, 16);
  const std::size_t new_n = kernel_ab::new_tree(new_table, 16);
  // Room for the starts of a segment (n / 8 + 1) and for its lines, LF
  // ends, with a kernel's slack past them: less than a segment's bytes.
  std::vector<std::uint32_t> starts(segment / 8 + 1);
  std::vector<char> out(segment + 64);
  // The scanner's output: room for the scanner's most room and more, so
  // that it starts over a few times a turn on back-to-back times, as
  // minsec's output writes its blocks.
  std::vector<char> scanner_out(128 << 10);
  // One line a row, for kernel_ab.sh to put together over its runs:
  // old GB/s, new GB/s (the medians of the turns), new/old (the median of
  // the turns' ratios), of the fastest (the fastest turns' ratio); a star
  // after a figure made of lines formed from find's starts.
  std::printf("# %d turns\n", turns);
  for (std::size_t i = 0; i < new_n; ++i) {
    const Entry &nk = new_table[i];
    const Entry *ok = named(old_table, old_n, nk.name);
    if (!ok) {
      std::printf("# %s: not in the older tree\n", nk.name);
      continue;
    }
    const Entry *pair[2] = {ok, &nk};
    // find, lines, and the scanner.
    for (int path = 0; path < 3; ++path) {
      const bool lines = path == 1, scanner = path == 2;
      if (lines && !ok->lines && !nk.lines)
        continue;
      for (int c = 0; c < minsec::bench::corpus_count; ++c) {
        const auto *data =
            reinterpret_cast<const unsigned char *>(corpora[c].data());
        std::vector<double> ns[2];
        for (int t = -warm_up; t < turns; ++t)
          // Each tree goes first in every other turn, so that whatever the
          // first of a pair pays (or gains) falls on both alike.
          for (int j = 0; j < 2; ++j) {
            const int v = j ^ (t & 1);
            const double ns_turn =
                scanner ? feed(v == 0, nk.name, data, scanner_out)
                        : run(*pair[v], lines, data, starts, out);
            if (t >= 0)
              ns[v].push_back(ns_turn);
          }
        std::uint64_t hash[2] = {0xcbf29ce484222325u, 0xcbf29ce484222325u};
        for (int v = 0; v < 2; ++v)
          if (scanner)
            feed(v == 0, nk.name, data, scanner_out, &hash[v]);
          else
            run(*pair[v], lines, data, starts, out, &hash[v]);
        const char *path_name = scanner ? "scanner" : lines ? "lines" : "find";
        if (hash[0] != hash[1]) {
          std::fprintf(stderr, "kernel_ab: %s/%s/%s: the trees disagree\n",
                       nk.name, path_name, names[c]);
          return 1;
        }
        // The ratio of each turn's pair, run back to back, so that a change
        // of load between turns cancels out; their median is the figure.
        std::vector<double> pairs(ns[0].size());
        for (std::size_t t = 0; t < pairs.size(); ++t)
          pairs[t] = ns[0][t] / ns[1][t];
        std::sort(pairs.begin(), pairs.end());
        const double ratio = pairs[pairs.size() / 2];
        for (auto &v : ns)
          std::sort(v.begin(), v.end());
        const double old_ns = ns[0][ns[0].size() / 2];
        const double new_ns = ns[1][ns[1].size() / 2];
        const std::string row =
            std::string(nk.name) + "/" + path_name + "/" + names[c];
        const char *old_mark = lines && !ok->lines ? "*" : "";
        const char *new_mark = lines && !nk.lines ? "*" : "";
        std::printf("%s %.2f%s %.2f%s %.3f %.3f\n", row.c_str(), total / old_ns,
                    old_mark, total / new_ns, new_mark, ratio,
                    ns[0][0] / ns[1][0]);
      }
    }
  }
}
