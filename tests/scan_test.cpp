// Every kernel built, through the scanner: a table of cases run whole, in
// chunks around the carried bytes and the block size, and inside filler,
// times at every alignment, long inputs, a scanner reused after finish(),
// and the whole time the sink may read; each kernel's answer is checked
// against its contract as it runs. Which kernels write their own lines, and
// that the scanner hands them the line path. A kernel the CPU lacks reports
// itself skipped. The checks of the contract themselves, by kernels made to
// break each rule at its edge, and the report of a break.
#include "kernel_test.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using minsec::Kernel;
using minsec::testing::chunks_of;
using minsec::testing::same_lines;
using minsec::testing::scan_chunked;
using minsec::testing::scans_to;

struct Case {
  const char *what;
  std::string input;
  std::string expected;
};

std::string operator""_s(const char *s, std::size_t n) { return {s, n}; }

// Chunk sizes around the 7 carried bytes and the 64-byte blocks; 0 is the
// whole input in one chunk.
const std::size_t chunk_sizes[] = {0, 1, 2, 7, 8, 9, 63, 64, 65, 127, 128};

// A byte that is neither a digit nor a colon: around a case, it changes
// nothing but where the case stands.
const char filler = 'x';

// Every case runs as it is and inside filler: 0 to 129 bytes before it and
// 64 after, so that a case starts at every offset of the first and of the
// second 64-byte block of the block kernels, is cut by a block edge between
// any two of its bytes, and reaches a block kernel's block loop, not only
// the scalar tail. These inputs are far shorter than the scanner's 16 KiB
// segments, whose edges LongInputs crosses. Each runs through the sink and
// through the line path.
void check(const Kernel &kernel, const std::vector<Case> &cases) {
  const std::string after(64, filler);
  for (const Case &c : cases) {
    for (std::size_t chunk : chunk_sizes) {
      EXPECT_TRUE(
          scans_to(c.input, c.expected,
                   [&] { return scan_chunked(kernel, c.input, chunk); }))
          << c.what << ", chunk " << chunk << ", kernel " << kernel.name;
      EXPECT_TRUE(same_lines(kernel, c.input, c.expected, chunks_of(chunk)))
          << c.what << ", chunk " << chunk << ", kernel " << kernel.name;
    }
    for (std::size_t lead = 0; lead < 130; ++lead) {
      std::string input = std::string(lead, filler) + c.input + after;
      for (std::size_t chunk : chunk_sizes) {
        ASSERT_TRUE(
            scans_to(input, c.expected,
                     [&] { return scan_chunked(kernel, input, chunk); }))
            << c.what << ", after " << lead << " filler bytes, chunk " << chunk
            << ", kernel " << kernel.name;
        ASSERT_TRUE(same_lines(kernel, input, c.expected, chunks_of(chunk)))
            << c.what << ", after " << lead << " filler bytes, chunk " << chunk
            << ", kernel " << kernel.name;
      }
    }
  }
}

class Scan : public minsec::testing::KernelTest {};

TEST_P(Scan, Basics) {
  check(GetParam(),
        {
            {"empty", "", ""},
            {"one time", "08:15:42", "15:42\n"},
            {"no range check", "23:59:59 99:99:99", "59:59\n99:99\n"},
            {"in a log line", "Dec 20 04:15:11 host sshd[1]: ok\n", "15:11\n"},
            {"several per line and across lines",
             "a 01:02:03 b 04:05:06\nc\n07:08:09\n", "02:03\n05:06\n08:09\n"},
            {"back to back", "01:02:0304:05:06", "02:03\n05:06\n"},
        });
}

// The scan takes the leftmost fit and resumes after it, with no anchors.
TEST_P(Scan, LeftmostNonOverlapping) {
  check(GetParam(),
        {
            {"one-digit hour", "1:02:03", ""},
            {"extra second digit", "12:34:567", "34:56\n"},
            {"inside longer digit runs", "123:45:678", "45:67\n"},
            {"chain of five pairs", "11:22:33:44:55", "22:33\n"},
            {"chain of six pairs", "11:22:33:44:55:66", "22:33\n55:66\n"},
            {"chain of nine pairs", "11:22:33:44:55:66:77:88:99",
             "22:33\n55:66\n88:99\n"},
            {"a late fit after a near miss", "1:2:12:34:56", "34:56\n"},
            {"overlap is not reused", "12:34:56:78", "34:56\n"},
            // Two fits 7 apart, the digit pair that ends one the first of
            // the next: only the first is a time.
            {"second fit 7 on", "12:34:567:89:01", "34:56\n"},
            {"date then time", "2026:04:16:03", "04:16\n"},
            // A block with overlapping fits takes its times one by one; the
            // second of two back-to-back times starts where the first ends.
            {"back to back after a chain", "11:22:33:44 01:02:0304:05:06",
             "22:33\n02:03\n05:06\n"},
        });
}

// Only an ASCII digit pair, a colon, and nothing between them fit.
TEST_P(Scan, Separators) {
  check(
      GetParam(),
      {
          {"dashes", "12-34-56", ""},
          {"dots", "12.34.56", ""},
          {"space before colon", "12 :34:56", ""},
          {"line end inside", "12:34\n:56", ""},
          {"CR LF inside", "12:34\r\n:56", ""},
          {"double colon", "12::34:56", ""},
          {"full-width digits",
           "\xef\xbc\x91\xef\xbc\x92:34:56 12:\xef\xbc\x93\xef\xbc\x94:56", ""},
          {"UTF-16LE", "1\0002\000:\0003\0004\000:\0005\0006\000"_s, ""},
          {"bytes next to digits", "/0:12:3;", ""},
      });
}

// Bytes that text-mode I/O treats specially are ordinary here.
TEST_P(Scan, ControlBytes) {
  check(GetParam(),
        {
            {"NUL before", "\0\00001:02:03"_s, "02:03\n"},
            {"NUL between", "01:02:03\00004:05:06"_s, "02:03\n05:06\n"},
            {"Ctrl-Z before",
             "\x1a"
             "01:02:03\x1a",
             "02:03\n"},
            {"CR LF lines", "01:02:03\r\n04:05:06\r\n", "02:03\n05:06\n"},
            {"high bytes",
             "\xff\x80"
             "01:02:03\xff",
             "02:03\n"},
        });
}

// Times at every offset, so each one crosses every block and chunk edge.
TEST_P(Scan, EveryAlignment) {
  for (std::size_t lead = 0; lead < 140; ++lead) {
    std::string input(lead, 'x');
    input += "12:34:56";
    input.append(lead % 7, ':');
    input += "1:23:45:67";
    input += std::string(140 - lead, '9');
    check(GetParam(), {{"aligned", input, "34:56\n45:67\n"}});
  }
}

// Long inputs, so the block kernels run many blocks and segments.
TEST_P(Scan, LongInputs) {
  const minsec::testing::Times dense = minsec::testing::many_times(20000, "");
  std::string sparse(100000, '7');
  sparse[50000] = ':';
  sparse[50003] = ':';
  std::string colons(100000, ':');
  std::vector<Case> cases = {
      {"back to back, 160 kB", dense.input, dense.expected},
      {"digits with one fit", sparse, "77:77\n"},
      {"colons only", colons, ""},
  };
  // Around the kernel's 16 KiB segments as well.
  const std::size_t long_chunks[] = {0, 1, 4096, 16383, 16384, 16391, 65536};
  for (const Case &c : cases)
    for (std::size_t chunk : long_chunks) {
      EXPECT_TRUE(
          scans_to(c.input, c.expected,
                   [&] { return scan_chunked(GetParam(), c.input, chunk); }))
          << c.what << ", chunk " << chunk;
      EXPECT_TRUE(same_lines(GetParam(), c.input, c.expected, chunks_of(chunk)))
          << c.what << ", chunk " << chunk;
    }
}

// A scanner that finished one stream starts the next one clean: the bytes
// carried at the end of the first never join the second.
TEST_P(Scan, NewStreamAfterFinish) {
  std::string out;
  auto sink = [&out](const char *mmss) { out.append(mmss, 5) += '\n'; };
  minsec::Scanner scanner(GetParam());
  scanner.feed("x12:34:5", 8, sink);
  scanner.finish();
  scanner.feed("6:78", 4, sink);
  scanner.finish();
  EXPECT_EQ(out, "");
  // And the scanner still works: a time of the second stream is found.
  scanner.feed("12:3", 4, sink);
  scanner.feed("4:56", 4, sink);
  scanner.finish();
  EXPECT_EQ(out, "34:56\n");
}

// The sink may read the whole time, from mmss - minsec_pos on, as minsec's
// output does: with times cut by the chunks at every offset, each inside
// the chunk or in the bytes the scanner carries between chunks.
TEST_P(Scan, SinkSeesWholeTime) {
  const std::string input = "08:15:42 x123:45:678 11:22:33:44:55" +
                            std::string(70, 'x') + "23:59:5900:00:01";
  const std::vector<std::string> times = {"08:15:42", "23:45:67", "11:22:33",
                                          "23:59:59", "00:00:01"};
  for (std::size_t chunk : chunk_sizes) {
    std::vector<std::string> seen;
    minsec::testing::feed_chunks(
        GetParam(), input, minsec::testing::chunks_of(chunk),
        [&seen](const char *mmss) {
          seen.emplace_back(mmss - minsec::minsec_pos, minsec::time_len);
        });
    EXPECT_EQ(seen, times) << "chunk " << chunk;
  }
}

// The line path by design: every kernel writes the output lines itself.
// The reference does so that every other kernel's lines are held to it;
// the AVX-512 kernel forms them in its vector registers; the other block
// kernels (sse2, avx2, neon) through the shared driver's line taker, which
// stores each line where find would store the time's start, since one call
// of the sink a time costs more than the scan of back-to-back times.
bool has_line_path(const Kernel &kernel) {
  const std::string name = kernel.name;
  return name == "scalar" || name == "sse2" || name == "avx2" ||
         name == "avx512" || name == "neon";
}

// Every kernel built has a line path exactly where the design gives it one,
// whether or not this CPU runs it: a kernel whose line path is switched off
// still passes every test of its lines, through the sink.
TEST(LinePath, KernelsWithALinePath) {
  for (const Kernel &kernel : minsec::all_kernels())
    EXPECT_EQ(kernel.lines != nullptr, has_line_path(kernel)) << kernel.name;
}

// The line path takes a kernel's own lines where it has them: on back-to-
// back times, in one chunk, every line comes through room() and wrote(),
// none through put(), each room within Scanner::most_room; in chunks, put()
// takes only the times that straddle two chunks. A kernel without lines
// asks for no room, and every time comes through put().
TEST_P(Scan, LinePathTaken) {
  const Kernel &kernel = GetParam();
  const minsec::testing::Times dense = minsec::testing::many_times(20000, "");
  for (const minsec::testing::LineEnd &end : minsec::testing::line_ends)
    for (std::size_t chunk : {std::size_t{0}, std::size_t{4093}}) {
      minsec::testing::LinesOut out(end);
      const std::string &input = dense.input;
      const std::size_t chunks = minsec::testing::feed_lines_chunks(
          kernel, input, minsec::testing::chunks_of(chunk), out);
      const std::string where =
          std::string(end.name) + ", chunk " + std::to_string(chunk);
      EXPECT_EQ(out.failure, "") << where;
      EXPECT_TRUE(minsec::testing::same_scan(
          input, minsec::testing::ended(dense.expected, end), out.text,
          end.text))
          << where;
      if (has_line_path(kernel)) {
        EXPECT_GT(out.rooms, 0u) << where;
        EXPECT_LE(out.largest, minsec::Scanner::most_room) << where;
        // At most one time straddles each boundary between two chunks.
        EXPECT_LE(out.puts, chunks - 1) << where;
      } else {
        EXPECT_EQ(out.rooms, 0u) << where;
        EXPECT_EQ(out.puts, 20000u) << where;
      }
    }
}

MINSEC_INSTANTIATE_FOR_KERNELS(Scan);

// Kernels whose two times break the order of their contract, on an input
// of two back-to-back times: the second start overlaps the first, or comes
// before it. Everything else they answer is in bounds.
std::size_t overlapping(const unsigned char *, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume) {
  starts[0] = 0;
  starts[1] = minsec::time_len - 1;
  *resume = n;
  return 2;
}

std::size_t out_of_order(const unsigned char *, std::size_t n,
                         std::uint32_t *starts, std::size_t *resume) {
  starts[0] = minsec::time_len;
  starts[1] = 0;
  *resume = n;
  return 2;
}

bool always() { return true; }

// A line path that writes part of a line: two bytes, for lines of six
// or seven.
std::size_t torn_line(const unsigned char *, std::size_t n, std::uint32_t,
                      std::size_t, char *out, std::size_t *resume) {
  out[0] = '1';
  out[1] = '2';
  *resume = n;
  return 2;
}

// A kernel that takes a time every 8 bytes from offset 0, as back-to-back
// times are, and extra times more than fit: one more is one past the times
// that fit, still within the room of its starts.
template <std::size_t extra>
std::size_t every_eight(const unsigned char *, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume) {
  const std::size_t count = n / minsec::time_len + extra;
  for (std::size_t i = 0; i < count; ++i)
    starts[i] = static_cast<std::uint32_t>(i * minsec::time_len);
  *resume = n;
  return count;
}

// A kernel that claims 5,000 times, far more than its room holds, having
// written only what its room holds.
std::size_t claims_5000(const unsigned char *, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume) {
  for (std::size_t i = 0; i < n / minsec::time_len + 1; ++i)
    starts[i] = static_cast<std::uint32_t>(i * minsec::time_len);
  *resume = n;
  return 5000;
}

// A kernel that takes offset 0 and resumes as early as it may, 7 bytes
// before the end: a time at 0 then ends past resume in a segment of
// fewer than 15 bytes.
std::size_t zero_resume_early(const unsigned char *, std::size_t n,
                              std::uint32_t *starts, std::size_t *resume) {
  starts[0] = 0;
  *resume = n - (minsec::time_len - 1);
  return 1;
}

// A line path that writes the lines of every_eight<0>'s times and then
// puts 'x' on byte wrong of them (none when it is past them).
template <std::size_t wrong>
std::size_t end_byte_wrong(const unsigned char *data, std::size_t n,
                           std::uint32_t end, std::size_t end_len, char *out,
                           std::size_t *resume) {
  std::size_t wrote = 0;
  for (std::size_t at = 0; at + minsec::time_len <= n; at += minsec::time_len) {
    std::memcpy(out + wrote, data + at + minsec::minsec_pos,
                minsec::minsec_len);
    wrote += minsec::minsec_len;
    for (std::size_t i = 0; i < end_len; ++i)
      out[wrote++] = static_cast<char>(end >> (8 * i) & 0xff);
  }
  if (wrong < wrote)
    out[wrong] = 'x';
  *resume = n;
  return wrote;
}

// In this checked build a break ends the scan with a report that the test
// fails with, and the test program goes on: the kernel, the rule, where in
// the segment it shows, the bytes there and the offsets taken; bounded
// when the segment is long.
TEST(ScanContract, BreakNamesKernelRuleAndInput) {
  const std::string long_input =
      "01:02:0304:05:06" + std::string(40000, 'x') + "tail";
  const struct {
    const char *what;
    Kernel kernel;
    std::string input;
    std::vector<std::string> says;
  } cases[] = {
      {"a short segment, whole",
       {"overlapping", overlapping, always},
       "01:02:0304:05:06",
       {"kernel overlapping broke its contract: times in order, not "
        "overlapping\n",
        "at offset 7 of a segment of 16 bytes: \"01:02:0304:05:06\"",
        "took 2 offsets, there: 0, 7"}},
      {"a long segment, around the break",
       {"out_of_order", out_of_order, always},
       long_input,
       {"kernel out_of_order broke its contract: times in order, not "
        "overlapping\n",
        "at offset 0 of a segment of 16391 bytes; from offset 0: "
        "\"01:02:0304:05:06" +
            std::string(24, 'x') + "\"",
        "took 2 offsets, there: 8, 0"}},
      {"the line path, bytes escaped",
       {"torn_line", out_of_order, always, torn_line},
       "\r\n12:34:56\xff",
       {"kernel torn_line broke its contract: whole lines\n",
        "in a segment of 11 bytes: \"\\x0d\\x0a12:34:56\\xff\""}},
      // The report reads only the offsets its room holds (a read past
      // them is past the scanner's array: AddressSanitizer stops it).
      {"more times claimed than the room holds",
       {"claims_5000", claims_5000, always},
       std::string(16 * 1024, 'x'),
       {"kernel claims_5000 broke its contract: no more times than fit\n",
        "in a segment of 16384 bytes; from offset 0: \"" +
            std::string(40, 'x') + "\"",
        "took 5000 offsets (its room holds 2049), there: 0, 8, 16, 24, 32"}},
  };
  for (const auto &c : cases) {
    std::string report;
    try {
      if (c.kernel.lines != nullptr)
        minsec::testing::scan_lines_chunked(c.kernel, c.input, 0,
                                            minsec::testing::line_ends[0]);
      else {
        // The scanner on the heap, where AddressSanitizer sees a read past
        // its offsets: on the stack it would not, as the compiler clears
        // the stack's guards before every call that does not return, the
        // break's among them.
        auto scanner = std::make_unique<minsec::Scanner>(c.kernel);
        scanner->feed(c.input.data(), c.input.size(), [](const char *) {});
      }
    } catch (const minsec::testing::ContractBroken &broke) {
      report = broke.what();
    }
    for (const std::string &part : c.says)
      EXPECT_NE(report.find(part), std::string::npos)
          << c.what << ": no \"" << part << "\" in:\n"
          << report;
    EXPECT_LT(report.size(), 400u) << c.what << ":\n" << report;
  }
}

// A kernel whose line path spoils byte wrong of its lines.
template <std::size_t wrong>
constexpr Kernel spoils_end = {"end_byte_wrong", every_eight<0>, always,
                               end_byte_wrong<wrong>};

// Each rule of the contract that the checked build holds a kernel to, at
// its edge: an answer one past the rule breaks it, and the break names that
// rule, not another one that a weakened check lets it reach; the answer at
// the rule's limit is kept, and scans as the reference does.
TEST(ScanContract, EachRuleAtItsEdge) {
  using minsec::testing::line_ends;
  const minsec::testing::LineEnd *const find = nullptr,
                                        *const lf = &line_ends[0],
                                        *const crlf = &line_ends[1];
  const std::string pair = "01:02:0304:05:06";
  const char *const in_place = "each line's end in place";
  const struct {
    const char *what;
    Kernel kernel;
    std::string input;
    std::size_t chunk;
    const minsec::testing::LineEnd *end; // the line path with it; null: find
    const char *rule;                    // the rule broken; null: none
  } cases[] = {
      {"as many times as fit",
       {"every_eight<0>", every_eight<0>, always},
       pair,
       0,
       find,
       nullptr},
      {"one time more than fit",
       {"every_eight<1>", every_eight<1>, always},
       pair,
       0,
       find,
       "no more times than fit"},
      {"a time that ends at resume",
       {"zero_resume_early", zero_resume_early, always},
       "01:02:03:04:05:",
       0,
       find,
       nullptr},
      {"a time that ends one past resume",
       {"zero_resume_early", zero_resume_early, always},
       "01:02:03:04:05",
       0,
       find,
       "times end by resume"},
      // Seen whole, the time at 0 ends by resume; in chunks of 10 the first
      // segment is 10 bytes, where resume is 3, and a scan that let it
      // through would print 02:03 and 03:04.
      {"a time past resume, in chunks",
       {"zero_resume_early", zero_resume_early, always},
       "01:02:03:04:05:06",
       10,
       find,
       "times end by resume"},
      {"CR LF lines in place", spoils_end<SIZE_MAX>, pair, 0, crlf, nullptr},
      {"CR LF, the first line's CR wrong", spoils_end<5>, pair, 0, crlf,
       in_place},
      {"CR LF, the first line's LF wrong", spoils_end<6>, pair, 0, crlf,
       in_place},
      {"CR LF, the last line's LF wrong", spoils_end<13>, pair, 0, crlf,
       in_place},
      {"LF, the last line's LF wrong", spoils_end<11>, pair, 0, lf, in_place},
  };
  for (const auto &c : cases) {
    std::string report, got;
    try {
      got = c.end != nullptr ? minsec::testing::scan_lines_chunked(
                                   c.kernel, c.input, c.chunk, *c.end)
                             : scan_chunked(c.kernel, c.input, c.chunk);
    } catch (const minsec::testing::ContractBroken &broke) {
      report = broke.what();
    }
    // The rule the report's first line names, empty for none.
    const std::string said = "broke its contract: ";
    const std::size_t from = report.find(said);
    const std::string rule =
        from == std::string::npos
            ? ""
            : report.substr(from + said.size(),
                            report.find('\n') - from - said.size());
    EXPECT_EQ(rule, c.rule != nullptr ? c.rule : "")
        << c.what << ":\n"
        << (report.empty() ? "no break; the scan printed:\n" + got : report);
    if (c.rule == nullptr) {
      const std::string expected = minsec::testing::scan_naive(c.input);
      EXPECT_EQ(got, c.end != nullptr ? minsec::testing::ended(expected, *c.end)
                                      : expected)
          << c.what;
    }
  }
}

// The handler that stops, as every build but a checked one has it: a
// kernel that answers so stops the scan with its message, before the sink
// sees a time twice or out of order.
TEST(ScanContractDeathTest, TimesOutOfOrderStop) {
  const std::string input = "01:02:0304:05:06";
  for (const Kernel &kernel : {Kernel{"overlapping", overlapping, always},
                               Kernel{"out_of_order", out_of_order, always}})
    EXPECT_DEATH(
        {
          minsec::break_handler = minsec::stop_on_break;
          scan_chunked(kernel, input, 0);
        },
        std::string("minsec: kernel ") + kernel.name +
            " broke its contract: times in order, not overlapping")
        << kernel.name;
}

} // namespace
