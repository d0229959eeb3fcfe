// Differential fuzzer: every kernel this CPU has, fed whole and in chunks
// derived from the input, through the sink and through the line path with
// LF and CR LF, against the naive reference; the naive reference
// against the std::regex oracle on short inputs, where the oracle is cheap.
// Stops at the first difference and prints where it is.
//
// Built with libFuzzer (clang, -DMINSEC_FUZZ=ON) it explores; built
// without, it replays the files named on its command line.
#include "reference.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Chunk sizes from a small generator seeded by the input's last bytes, so
// that each input brings its own chunking.
auto chunks_of(const std::string &input) {
  std::uint32_t state = 2166136261u;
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

// While fuzzing, inputs up to this size are also checked against the
// std::regex oracle, which costs more than everything else together on long
// ones; replayed files, all of them.
#ifdef MINSEC_LIBFUZZER
constexpr std::size_t regex_max = 64;
#else
constexpr std::size_t regex_max = SIZE_MAX;
#endif

[[noreturn]] void fail(const char *who, const char *how,
                       const std::string &input,
                       const std::string &difference) {
  std::fprintf(stderr, "%s (%s) differs on %zu bytes: %s\n", who, how,
               input.size(), difference.c_str());
  std::abort();
}

void check(const std::string &input) {
  using namespace minsec::testing;
  const std::string expected = scan_naive(input);
  if (input.size() <= regex_max) {
    std::string d = scan_difference(input, scan_regex(input), expected);
    if (!d.empty())
      fail("the naive reference", "against std::regex", input, d);
  }
  for (const minsec::Kernel &kernel : minsec::kernels()) {
    for (int whole = 0; whole < 2; ++whole) {
      std::string got = whole ? scan_chunked(kernel, input, 0)
                              : scan_chunks(kernel, input, chunks_of(input));
      std::string d = scan_difference(input, expected, got);
      if (!d.empty())
        fail(kernel.name, whole ? "whole input" : "in chunks", input, d);
    }
    // The line path, where the kernel writes lines itself, with each line
    // end.
    if (kernel.lines == nullptr)
      continue;
    for (const LineEnd &end : line_ends) {
      const std::string want = ended(expected, end);
      for (int whole = 0; whole < 2; ++whole) {
        std::string got =
            whole ? scan_lines_chunked(kernel, input, 0, end)
                  : scan_lines_chunks(kernel, input, chunks_of(input), end);
        std::string d = scan_difference(input, want, got, end.text);
        if (!d.empty())
          fail(kernel.name,
               whole ? "line path, whole input" : "line path, in chunks", input,
               d);
      }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  check(std::string(reinterpret_cast<const char *>(data), size));
  return 0;
}

#ifndef MINSEC_LIBFUZZER
int main(int argc, char **argv) {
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
    check(input);
  }
  std::printf("replayed %d inputs, no difference\n", argc - 1);
  return 0;
}
#endif
