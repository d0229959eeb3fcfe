// Differential fuzzer: the kernels this CPU has, fed whole and in chunks
// derived from the input, through the sink and through the line path with
// LF and CR LF, against the naive reference; the naive reference against
// the std::regex oracle on short inputs, where the oracle is cheap. Stops
// at the first difference and prints where it is; stops as well when a
// kernel breaks its contract, with the report of the break (the kernel, the
// rule, the bytes around it and the offsets the kernel took) and the way
// that ran into it.
//
// Each way through the scanner (a kernel, its find path or its line path
// with one line end, the input whole or in chunks) is one entry of ways().
// While fuzzing, an input's first byte picks one way and the rest is the
// data, so that each input costs the references and one scan, and the
// fuzzer's coverage keeps inputs for every way. A replayed file goes
// through every way twice: as data, all of its bytes, and as the fuzzer
// reads it, the rest after its first byte, in the chunks that byte gives;
// so a file that failed once while fuzzing fails again in every build.
//
// The first byte b picks the same way on every CPU that runs the kernel:
// b % 6 the path, b / 6 the kernel, the fastest this CPU runs (the one
// minsec runs) for half of the bytes, bytes 0 to 5 among them (picked()):
//   0, 1: find, whole and in chunks;  2, 3: the line path with LF;
//   4, 5: the line path with CR LF (a kernel without lines of its own goes
//   through the scanner's lines from its find, as minsec does).
// The seeds sample-* are the sample log behind each of bytes 0 to 5.
//
// At start the fuzzer holds each way to its name: it runs the way on a
// probe through a spy in place of its kernel, which sees whether the
// scanner asked for lines, with which line end, and whether it gave the
// probe whole or in chunks; and each first byte's way to the path above.
// A replay counts its passes: a file that did not go through every way
// twice, on all its bytes and on its data, stops it.
//
// Built with libFuzzer (clang, -DMINSEC_FUZZ=ON) it explores, and replays
// the files named on its command line when all its inputs are files (as
// libFuzzer itself then runs them one by one); built without, it replays
// them.
#include "harness.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef MINSEC_LIBFUZZER
#include <filesystem>
#endif

namespace {

using minsec::testing::LineEnd;

// Chunk sizes from a small generator seeded by salt and the input's last
// bytes, so that each input brings its own chunking (salt 0: the input's
// alone).
auto chunks_of(const std::string &input, unsigned salt) {
  std::uint32_t state = 2166136261u ^ salt;
  for (std::size_t i = input.size() > 4 ? input.size() - 4 : 0;
       i < input.size(); ++i)
    state = (state ^ static_cast<unsigned char>(input[i])) * 16777619u;
  return [state](std::size_t) mutable {
    state = state * 1103515245u + 12345u;
    // Mostly tiny chunks, sometimes large ones, sometimes empty ones.
    return std::size_t{(state >> 16) % 4 == 0 ? (state >> 8) % 4096
                                              : (state >> 8) % 10};
  };
}

// One way through the scanner.
struct Way {
  const minsec::Kernel *kernel;
  const LineEnd *end; // the line path with this end; null: find, the sink
  bool whole;         // the input in one chunk, or in chunks_of's
};

// The ways of each kernel, in the order the first byte picks them.
constexpr std::size_t ways_per_kernel = 6;

// Every way of the kernels this CPU runs, the fastest kernel's first.
const std::vector<Way> &ways() {
  static const std::vector<Way> all = [] {
    std::vector<Way> v;
    const minsec::Kernels kernels = minsec::kernels();
    for (std::size_t k = kernels.count; k-- > 0;) {
      const minsec::Kernel *kernel = kernels.first + k;
      for (const LineEnd *end :
           {static_cast<const LineEnd *>(nullptr),
            &minsec::testing::line_ends[0], &minsec::testing::line_ends[1]})
        for (bool whole : {true, false})
          v.push_back({kernel, end, whole});
    }
    return v;
  }();
  return all;
}

// The way that an input's first byte picks: pick % 6 the path; pick / 6
// even the fastest kernel (the one minsec runs here, and the one with the
// most code: a line writer of its own), odd the kernels in turn, counted
// from the fastest.
const Way &picked(unsigned pick) {
  const std::size_t kernels = ways().size() / ways_per_kernel;
  const std::size_t turn = pick / ways_per_kernel;
  const std::size_t kernel = turn % 2 == 0 ? 0 : turn / 2 % kernels;
  return ways()[pick % ways_per_kernel + ways_per_kernel * kernel];
}

// A way in words: its path and how the input goes in.
std::string how(const Way &way) {
  std::string how = way.end == nullptr
                        ? std::string("find")
                        : std::string("line path, ") + way.end->name;
  return how + (way.whole ? ", whole input" : ", in chunks");
}

// The way being checked and its input, for the report of a break; and
// the file replayed, where the program reads them itself.
const Way *checking = nullptr;
const std::string *checking_input = nullptr;
const char *replayed_file = nullptr;

// The scanner's handler of a contract break, in place of its default one,
// which names only the kernel and the rule: the bounded report of the
// break, the way and the input's size, then the stop, at which libFuzzer
// writes the input to a file and names it.
[[noreturn]] void stop_with_report(const minsec::ContractBreak &b) {
  std::fprintf(stderr, "scan_fuzzer: %s\n",
               minsec::testing::break_report(b).c_str());
  if (checking != nullptr)
    std::fprintf(stderr, "scan_fuzzer: on %s (%s), an input of %zu bytes%s%s\n",
                 checking->kernel->name, how(*checking).c_str(),
                 checking_input->size(),
                 replayed_file != nullptr ? ", from " : "",
                 replayed_file != nullptr ? replayed_file : "");
  std::fflush(stderr);
  std::abort();
}

// Whether this run replays files rather than fuzzing.
#ifdef MINSEC_LIBFUZZER
bool replaying = false;
#else
constexpr bool replaying = true;
#endif

// While fuzzing, inputs up to this size are also checked against the
// std::regex oracle, which costs more than everything else together on long
// ones; replayed files, all of them.
constexpr std::size_t regex_max = 64;

// One way's scan of an input, for the count of a replay's passes.
struct Pass {
  const Way *way;
  std::size_t size;
  unsigned salt;
};

// Where check() records its passes, while a file is replayed.
std::vector<Pass> *passes = nullptr;

[[noreturn]] void fail(const Way &way, const std::string &input,
                       const std::string &difference) {
  std::fprintf(stderr, "%s (%s) differs on %zu bytes: %s\n", way.kernel->name,
               how(way).c_str(), input.size(), difference.c_str());
  std::abort();
}

// The references' answer for input, the naive one held to std::regex.
std::string expected_of(const std::string &input) {
  using namespace minsec::testing;
  std::string expected = scan_naive(input);
  if (replaying || input.size() <= regex_max) {
    std::string d = scan_difference(input, scan_regex(input), expected);
    if (!d.empty()) {
      std::fprintf(stderr,
                   "the naive reference (against std::regex) differs on %zu "
                   "bytes: %s\n",
                   input.size(), d.c_str());
      std::abort();
    }
  }
  return expected;
}

// Holds one way to the expected lines (ended in LF), the chunks seeded by
// salt.
void check(const Way &way, const std::string &input,
           const std::string &expected, unsigned salt) {
  using namespace minsec::testing;
  const minsec::Kernel &kernel = *way.kernel;
  checking = &way;
  checking_input = &input;
  std::string d;
  if (way.end == nullptr) {
    std::string got = way.whole
                          ? scan_chunked(kernel, input, 0)
                          : scan_chunks(kernel, input, chunks_of(input, salt));
    d = scan_difference(input, expected, got);
  } else {
    const LineEnd &end = *way.end;
    std::string got =
        way.whole
            ? scan_lines_chunked(kernel, input, 0, end)
            : scan_lines_chunks(kernel, input, chunks_of(input, salt), end);
    d = scan_difference(input, ended(expected, end), got, end.text);
  }
  checking = nullptr;
  if (!d.empty())
    fail(way, input, d);
  if (passes != nullptr)
    passes->push_back({&way, input.size(), salt});
}

// Every way, the references once.
void check_every_way(const std::string &input, unsigned salt) {
  const std::string expected = expected_of(input);
  for (const Way &way : ways())
    check(way, input, expected, salt);
}

// What the fuzzer makes of an input: the way its first byte picks, and the
// data after it. An empty input picks none.
struct Decoded {
  unsigned pick;
  std::string data;
};

Decoded decode(const std::uint8_t *bytes, std::size_t size) {
  if (size == 0)
    return {0, {}};
  return {bytes[0],
          std::string(reinterpret_cast<const char *>(bytes) + 1, size - 1)};
}

// The passes of every replay so far.
std::size_t replayed_passes = 0;

// A file replayed: every way on all its bytes, and on its data as the
// fuzzer decodes it (for an empty file, empty too). Stops unless each way
// ran on both, the second with the chunks its first byte gives.
void replay(const std::uint8_t *bytes, std::size_t size) {
  std::vector<Pass> ran;
  passes = &ran;
  check_every_way(std::string(reinterpret_cast<const char *>(bytes), size), 0);
  Decoded in = decode(bytes, size);
  check_every_way(in.data, in.pick);
  passes = nullptr;
  std::vector<Pass> wanted;
  for (const Way &way : ways()) {
    wanted.push_back({&way, size, 0});
    wanted.push_back({&way, in.data.size(), in.pick});
  }
  auto times = [](const std::vector<Pass> &v, const Pass &p) {
    std::size_t n = 0;
    for (const Pass &q : v)
      n += q.way == p.way && q.size == p.size && q.salt == p.salt;
    return n;
  };
  const char *file = replayed_file != nullptr ? replayed_file : "the input";
  if (ran.size() != wanted.size()) {
    std::fprintf(stderr,
                 "scan_fuzzer: %s replayed in %zu passes, not %zu: every way "
                 "on all its bytes and on the data after its first\n",
                 file, ran.size(), wanted.size());
    std::abort();
  }
  for (const Pass &want : wanted)
    if (times(ran, want) != times(wanted, want)) {
      std::fprintf(stderr,
                   "scan_fuzzer: %s replayed: %s (%s) ran %zu times, not %zu, "
                   "on %zu bytes with the chunks of salt %u\n",
                   file, want.way->kernel->name, how(*want.way).c_str(),
                   times(ran, want), times(wanted, want), want.size, want.salt);
      std::abort();
    }
  replayed_passes += ran.size();
}

// What the scanner asked of a way's kernel on a probe, as a spy in its
// place sees it: the calls of find and of lines, the line ends lines was
// given, and whether one call took the whole probe at once.
struct Seen {
  std::size_t finds = 0, lines = 0, whole = 0;
  std::vector<std::size_t> end_lens;
};

const minsec::Kernel *spied = nullptr;
const std::string *probe = nullptr;
Seen seen;

void note(const unsigned char *data, std::size_t n) {
  if (reinterpret_cast<const char *>(data) == probe->data() &&
      n == probe->size())
    ++seen.whole;
}

std::size_t spy_find(const unsigned char *data, std::size_t n,
                     std::uint32_t *starts, std::size_t *resume) {
  ++seen.finds;
  note(data, n);
  return spied->find(data, n, starts, resume);
}

// The spy has a line path even where its kernel has none, so that a way
// that asks for lines shows it: the reference's lines stand in for them.
std::size_t spy_lines(const unsigned char *data, std::size_t n,
                      std::uint32_t end, std::size_t end_len, char *out,
                      std::size_t *resume) {
  ++seen.lines;
  note(data, n);
  seen.end_lens.push_back(end == '\n' && end_len == 1                 ? 1
                          : end == ('\r' | '\n' << 8) && end_len == 2 ? 2
                                                                      : 0);
  const minsec::Kernel &with_lines =
      spied->lines != nullptr ? *spied : *minsec::kernels().first;
  return with_lines.lines(data, n, end, end_len, out, resume);
}

// What a way did on the probe, in how()'s words, over a few chunkings:
// lines asked for or not, their line end, and the probe given whole in
// every run or cut in some.
std::string seen_doing(const Way &way, const std::string &input) {
  const minsec::Kernel spy{way.kernel->name, spy_find, way.kernel->supported,
                           spy_lines};
  const Way as_spy{&spy, way.end, way.whole};
  spied = way.kernel;
  probe = &input;
  const std::string expected = expected_of(input);
  bool lines = false, whole = true;
  std::string end;
  for (unsigned salt = 1; salt <= 8; ++salt) {
    seen = Seen{};
    check(as_spy, input, expected, salt);
    lines = lines || seen.lines > 0;
    whole = whole && seen.finds + seen.lines == 1 && seen.whole == 1;
    for (std::size_t len : seen.end_lens) {
      const char *name = len == 1 ? "LF" : len == 2 ? "CR LF" : "another end";
      end = end.empty() || end == name ? name : "mixed line ends";
    }
  }
  spied = nullptr;
  probe = nullptr;
  return std::string(lines ? "line path, " + end : "find") +
         (whole ? ", whole input" : ", in chunks");
}

// Puts the fuzzer's handler of contract breaks in place; says which
// kernels the fuzzer holds to the references, so that a run on a smaller
// CPU shows that it tested less; and stops if a way is one that no first
// byte picks, which the fuzzer would never try, if a first byte picks a way
// other than the path the table at the top gives it, or if a way does
// something other than its name says.
void start(std::FILE *to) {
  minsec::break_handler = stop_with_report;
  std::string names;
  for (const minsec::Kernel &kernel : minsec::kernels())
    names += std::string(" ") + kernel.name;
  std::fprintf(to, "scan_fuzzer: kernels%s\n", names.c_str());
  std::fflush(to);
  // The path of each first byte, b % 6, as the table at the top gives it.
  static const char *const paths[ways_per_kernel] = {
      "find, whole input",
      "find, in chunks",
      "line path, LF, whole input",
      "line path, LF, in chunks",
      "line path, CR LF, whole input",
      "line path, CR LF, in chunks"};
  std::vector<bool> reached(ways().size());
  for (unsigned pick = 0; pick < 256; ++pick) {
    const Way &way = picked(pick);
    reached[static_cast<std::size_t>(&way - ways().data())] = true;
    if (how(way) != paths[pick % ways_per_kernel]) {
      std::fprintf(stderr, "scan_fuzzer: first byte %u picks %s (%s), not %s\n",
                   pick, way.kernel->name, how(way).c_str(),
                   paths[pick % ways_per_kernel]);
      std::abort();
    }
  }
  for (std::size_t i = 0; i < reached.size(); ++i)
    if (!reached[i]) {
      std::fprintf(stderr, "scan_fuzzer: no first byte picks way %zu (%s)\n", i,
                   ways()[i].kernel->name);
      std::abort();
    }
  // A probe of times, a chain and line ends, long enough for many chunks.
  const std::string input =
      "a 01:02:03 b 04:05:0607:08:09\r\nc 11:22:33:44:55:66 d\n"
      "12:34\n:56 99:99:99 x123:45:678\n2026:04:16:03 end";
  for (const Way &way : ways()) {
    const std::string did = seen_doing(way, input);
    if (did != how(way)) {
      std::fprintf(stderr, "scan_fuzzer: way %zu (%s, %s) ran %s\n",
                   static_cast<std::size_t>(&way - ways().data()),
                   way.kernel->name, how(way).c_str(), did.c_str());
      std::abort();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (replaying) {
    replay(data, size);
    return 0;
  }
  Decoded in = decode(data, size);
  const std::string expected = expected_of(in.data);
  if (size > 0)
    check(picked(in.pick), in.data, expected, in.pick);
  return 0;
}

#ifdef MINSEC_LIBFUZZER
// libFuzzer runs the inputs one by one, instead of fuzzing, when every
// input it is given is a file: those are replayed here too.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  std::size_t files = 0, others = 0;
  for (int i = 1; i < *argc; ++i) {
    const char *arg = (*argv)[i];
    if (arg[0] == '-')
      continue;
    std::error_code error;
    if (std::filesystem::is_regular_file(arg, error))
      ++files;
    else
      ++others;
  }
  replaying = files > 0 && others == 0;
  start(stderr);
  return 0;
}
#else
int main(int argc, char **argv) {
  start(stdout);
  for (int i = 1; i < argc; ++i) {
    std::FILE *f = std::fopen(argv[i], "rb");
    if (f == nullptr) {
      std::fprintf(stderr, "cannot open %s\n", argv[i]);
      return 1;
    }
    std::string input;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
      input.append(buf, n);
    std::fclose(f);
    replayed_file = argv[i];
    replay(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
  }
  std::printf("replayed %d inputs, every way (%zu) on each twice, %zu passes, "
              "no difference\n",
              argc - 1, ways().size(), replayed_passes);
  return 0;
}
#endif
