// Every kernel on every short string over the three classes of byte that
// the scan tells apart (a digit, the colon, anything else), at every offset
// of a 64-byte block, and on every byte value in every place of a time;
// held to the naive reference, which is itself held to the std::regex
// oracle on every short string.
//
// Strings separated by filler (a byte of the third class) are independent,
// so all the strings of a round stand in one long buffer, which the kernel
// scans at once, in windows that end in the filler after a string, and
// through the scanner, whole and in chunks that cut each string; the line
// path (a kernel's own lines, the scanner's feed_lines) on all of them.
//
// MINSEC_EXHAUSTIVE_LEN sets the longest string over the three classes (12
// unless given), MINSEC_EXHAUSTIVE_CHAIN_LEN the longest over a digit and
// the colon (20 unless given); the sanitized and emulated builds give
// smaller ones.
#include "kernel_test.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using minsec::Kernel;
using minsec::time_len;
using minsec::testing::LineEnd;
using minsec::testing::naive_times;
using minsec::testing::offsets_difference;
using minsec::testing::scan_chunks;
using minsec::testing::times_lines;

std::size_t longest(const char *knob, std::size_t fallback) {
  const char *given = std::getenv(knob);
  return given != nullptr && *given != '\0'
             ? static_cast<std::size_t>(std::strtoul(given, nullptr, 10))
             : fallback;
}

// One byte of each class. The third classes vary by round: bytes that
// border the digits and the colon, and those that text-mode I/O treats
// specially.
struct Alphabet {
  char digit, colon, other;
};

Alphabet alphabet_of(std::size_t round) {
  static const char others[] = {'x', '/', ';', '\n', '\0', '\xff', ' ', '\x1a'};
  return {static_cast<char>('0' + round % 10), ':', others[round % 8]};
}

// Calls f(bytes) for every string of length 0 to max over the letters, the
// shorter first.
template <class F>
void every_string(std::size_t max, const std::string &letters, F &&f) {
  const std::size_t last = letters.size() - 1;
  for (std::size_t len = 0; len <= max; ++len) {
    std::vector<std::size_t> digit(len, 0); // the string in base letters
    std::string s(len, letters[0]);
    for (;;) {
      f(s);
      std::size_t i = 0;
      while (i < len && digit[i] == last) {
        digit[i] = 0;
        s[i] = letters[0];
        ++i;
      }
      if (i == len)
        break;
      s[i] = letters[++digit[i]];
    }
  }
}

// The strings of one round, laid out in one buffer: `lead` filler bytes,
// then each string followed by 1 to 64 filler bytes (the count walks every
// value as the strings go by). each(add) calls add(string) for every string,
// which returns where it stands.
struct Layout {
  std::string bytes;
  std::vector<std::size_t> start; // of each string
  std::vector<std::size_t> len;
  std::vector<std::size_t> gap; // the filler after it
};

template <class Each>
Layout lay_out(std::size_t lead, char filler, Each &&each) {
  Layout l;
  l.bytes.assign(lead, filler);
  each([&l, filler](const std::string &s) {
    std::size_t gap = 1 + (l.start.size() * 37) % 64;
    std::size_t at = l.bytes.size();
    l.start.push_back(at);
    l.len.push_back(s.size());
    l.gap.push_back(gap);
    l.bytes += s;
    l.bytes.append(gap, filler);
    return at;
  });
  return l;
}

// Chunk sizes for the buffer: chunks, each ending inside a string (1 to
// len - 1 bytes into it, by round), so that every string longer than one
// byte straddles two chunks.
auto cuts_each(const Layout &l, std::size_t round) {
  std::vector<std::size_t> cuts;
  for (std::size_t j = 0; j < l.start.size(); ++j)
    if (l.len[j] >= 2)
      cuts.push_back(l.start[j] + 1 + (round + j) % (l.len[j] - 1));
  cuts.push_back(l.bytes.size());
  return [cuts = std::move(cuts), next = std::size_t{0},
          size = l.bytes.size()](std::size_t left) mutable {
    std::size_t at = size - left;
    while (cuts[next] <= at)
      ++next;
    return cuts[next] - at;
  };
}

// The checks that one kernel passes on one layout, against the expected
// offsets of its times. Returns the first failure, or an empty string.
class Checker {
public:
  explicit Checker(const Kernel &kernel) : kernel_(kernel) {}

  std::string check(const Layout &l, const std::vector<std::size_t> &expected,
                    std::size_t round) {
    // The line path with one line end a round, each at every offset.
    const LineEnd &end = minsec::testing::line_ends[round % 2];
    std::string failure;
    if (!(failure = whole(l, expected, end)).empty())
      return "kernel on the whole buffer: " + failure;
    if (!(failure = windows(l, expected, round, end)).empty())
      return failure;
    const std::string lines = times_lines(l.bytes, expected);
    auto via = [&](const char *how, const std::string &got,
                   const std::string &want, const char *ends) {
      std::string d =
          minsec::testing::scan_difference(l.bytes, want, got, ends);
      return d.empty() ? d : std::string("scanner, ") + how + ": " + d;
    };
    if (!(failure = via("whole input",
                        minsec::testing::scan_chunked(kernel_, l.bytes, 0),
                        lines, "\n"))
             .empty())
      return failure;
    if (!(failure = via("in chunks that cut each string",
                        scan_chunks(kernel_, l.bytes, cuts_each(l, round)),
                        lines, "\n"))
             .empty())
      return failure;
    const std::string ended = times_lines(l.bytes, expected, end.text);
    if (!(failure =
              via("line path, whole input",
                  minsec::testing::scan_lines_chunked(kernel_, l.bytes, 0, end),
                  ended, end.text))
             .empty())
      return failure + " (" + end.name + ")";
    if (!(failure = via("line path, in chunks that cut each string",
                        minsec::testing::scan_lines_chunks(
                            kernel_, l.bytes, cuts_each(l, round), end),
                        ended, end.text))
             .empty())
      return failure + " (" + end.name + ")";
    return {};
  }

private:
  // Calls the kernel itself on data[0, n), so that block offsets are buffer
  // offsets, and holds resume to the contract.
  std::size_t find(const char *data, std::size_t n, std::string &failure) {
    if (starts_.size() < n / time_len + 1)
      starts_.resize(n / time_len + 1);
    std::size_t resume = ~std::size_t{0};
    std::size_t count =
        kernel_.find(reinterpret_cast<const unsigned char *>(data), n,
                     starts_.data(), &resume);
    if (resume > n || (n >= time_len - 1 && resume < n - (time_len - 1)))
      failure = "resume " + std::to_string(resume) + " out of bounds on " +
                std::to_string(n) + " bytes";
    else if (count > n / time_len + 1)
      failure = "count " + std::to_string(count) + " out of bounds on " +
                std::to_string(n) + " bytes";
    else if (count > 0 && starts_[count - 1] + time_len > resume)
      failure = "a time ends past resume " + std::to_string(resume);
    resume_ = resume;
    return failure.empty() ? count : 0;
  }

  // Calls the kernel's lines, where it has them, on data[0, n), the bytes
  // of window, in exactly the room the contract gives, and holds them to
  // the lines of the times expected there and to find's resume on the same
  // bytes (the call to find just before).
  std::string lines(const std::string &window, const std::string &expected,
                    const LineEnd &end) {
    if (kernel_.lines == nullptr)
      return {};
    const std::size_t n = window.size();
    std::size_t resume = ~std::size_t{0};
    std::size_t wrote = kernel_.lines(
        reinterpret_cast<const unsigned char *>(window.data()), n, end.bytes,
        end.len, room_.ask(minsec::lines_room(n, end.len)), &resume);
    std::string failure = room_.misuse(wrote);
    if (failure.empty() && resume != resume_)
      failure = "resume " + std::to_string(resume) + " where find's is " +
                std::to_string(resume_);
    if (failure.empty())
      failure = minsec::testing::scan_difference(
          window, expected, std::string(room_.data(), wrote), end.text);
    return failure.empty()
               ? failure
               : std::string("lines (") + end.name + "): " + failure;
  }

  std::string whole(const Layout &l, const std::vector<std::size_t> &expected,
                    const LineEnd &end) {
    std::string failure;
    std::size_t count = find(l.bytes.data(), l.bytes.size(), failure);
    if (failure.empty())
      failure = offsets_difference(l.bytes, expected, starts_.data(), count);
    if (failure.empty())
      failure = lines(l.bytes, times_lines(l.bytes, expected, end.text), end);
    return failure;
  }

  // Windows of two strings each, from the filler after one string to the
  // filler after the string two on, cut 0 to 63 bytes after its end (by
  // round), so that every string ends a window, in the kernel's scalar tail
  // with every length of filler after it, and begins one. Strings of a
  // round are independent, so the times of a window are those of the
  // buffer that lie in it.
  std::string windows(const Layout &l, const std::vector<std::size_t> &expected,
                      std::size_t round, const LineEnd &end) {
    const std::size_t strings = l.start.size();
    auto cut_after = [&](std::size_t j) {
      return l.start[j] + l.len[j] + round % (l.gap[j] + 1);
    };
    std::size_t lo = 0, hi = 0; // expected[lo, hi) lies in the window
    std::vector<std::size_t> want;
    for (std::size_t j = 0; j < strings; ++j) {
      std::size_t from = j >= 2 ? cut_after(j - 2) : 0;
      std::size_t to = cut_after(j);
      while (lo < expected.size() && expected[lo] < from)
        ++lo;
      while (hi < expected.size() && expected[hi] < to)
        ++hi;
      std::string failure;
      std::size_t count = find(l.bytes.data() + from, to - from, failure);
      bool same = failure.empty() && count == hi - lo;
      for (std::size_t i = 0; same && i < count; ++i)
        same = starts_[i] + from == expected[lo + i];
      if (same && kernel_.lines != nullptr) {
        std::string window = l.bytes.substr(from, to - from);
        std::string there;
        for (std::size_t i = lo; i < hi; ++i)
          there.append(l.bytes, expected[i] + minsec::minsec_pos,
                       minsec::minsec_len) += end.text;
        failure = lines(window, there, end);
        same = failure.empty();
      }
      if (!same) {
        std::string window = l.bytes.substr(from, to - from);
        if (failure.empty()) {
          want.clear();
          for (std::size_t i = lo; i < hi; ++i)
            want.push_back(expected[i] - from);
          failure = offsets_difference(window, want, starts_.data(), count);
        }
        return "kernel on the window [" + std::to_string(from) + ", " +
               std::to_string(to) + ") of the buffer, \"" +
               minsec::testing::shown(window) + "\": " + failure;
      }
    }
    return {};
  }

  const Kernel &kernel_;
  std::vector<std::uint32_t> starts_;
  std::size_t resume_ = 0; // of the last call to find
  minsec::testing::Room room_;
};

class Exhaustive : public minsec::testing::KernelTest {};

// Every string of up to 12 bytes, at each of the 64 offsets of a block: the
// round's lead moves every string by one byte, round after round.
TEST_P(Exhaustive, EveryShortStringAtEveryOffset) {
  const std::size_t max = longest("MINSEC_EXHAUSTIVE_LEN", 12);
  Checker checker(GetParam());
  for (std::size_t round = 0; round < 64; ++round) {
    const Alphabet abc = alphabet_of(round);
    Layout l = lay_out(round, abc.other, [&](auto &&add) {
      every_string(max, {abc.digit, abc.colon, abc.other}, add);
    });
    const std::vector<std::size_t> expected = naive_times(l.bytes);
    std::string failure = checker.check(l, expected, round);
    ASSERT_TRUE(failure.empty())
        << "strings of up to " << max << " bytes over \""
        << minsec::testing::shown({abc.digit, abc.colon, abc.other})
        << "\", round " << round << ": " << failure;
  }
}

// Every string of up to 20 bytes over a digit and the colon (about two
// million): long enough for back-to-back times with a fit that overlaps
// the second ("00:00:0000:00:00:00", 19 bytes), and for chains of
// overlapping fits of up to seven pairs, so that a block kernel takes the
// times of such a block one by one, and must take a time that starts
// exactly where the one before ends. (A chain before back-to-back times
// takes 22 bytes; the scan tests have one as a case.) Over one digit value
// the lines cannot tell which of two overlapping fits was taken; the
// checker holds the kernel's offsets.
// Four rounds, whose leads are 17 bytes apart, put every string wholly
// inside a 64-byte block of the buffer in at least two of them, and every
// string of 18 bytes or more across a block edge in at least one.
TEST_P(Exhaustive, EveryDigitColonStringAtFourOffsets) {
  const std::size_t max = longest("MINSEC_EXHAUSTIVE_CHAIN_LEN", 20);
  Checker checker(GetParam());
  for (std::size_t round = 0; round < 64; round += 17) {
    const Alphabet abc = alphabet_of(round);
    Layout l = lay_out(round, abc.other, [&](auto &&add) {
      every_string(max, {abc.digit, abc.colon}, add);
    });
    const std::vector<std::size_t> expected = naive_times(l.bytes);
    std::string failure = checker.check(l, expected, round);
    ASSERT_TRUE(failure.empty())
        << "strings of up to " << max << " bytes over \"" << abc.digit
        << abc.colon << "\", lead " << round << ": " << failure;
  }
}

// Each of the 256 byte values in each of the eight places of a time, at
// every offset of a block: a time exactly when the byte has the class of
// the one it replaced. The expected offsets come from that rule alone, and
// the naive reference is held to them too.
TEST_P(Exhaustive, EveryByteInEveryPlace) {
  auto class_of = [](unsigned char c) {
    return c >= '0' && c <= '9' ? 0 : c == ':' ? 1 : 2;
  };
  Checker checker(GetParam());
  for (std::size_t round = 0; round < 64; ++round) {
    std::vector<std::size_t> expected;
    Layout l = lay_out(round, 'x', [&](auto &&add) {
      for (std::size_t place = 0; place < time_len; ++place) {
        for (unsigned value = 0; value < 256; ++value) {
          std::string time = "01:23:45";
          for (char &c : time)
            if (c != ':')
              c = static_cast<char>(
                  '0' + (static_cast<unsigned>(c - '0') + value) % 10);
          bool fits = class_of(static_cast<unsigned char>(time[place])) ==
                      class_of(static_cast<unsigned char>(value));
          time[place] = static_cast<char>(value);
          std::size_t at = add(time);
          if (fits)
            expected.push_back(at);
        }
      }
    });
    const std::vector<std::size_t> naive_at = naive_times(l.bytes);
    std::string naive =
        offsets_difference(l.bytes, expected, naive_at.data(), naive_at.size());
    ASSERT_TRUE(naive.empty())
        << "naive reference, round " << round << ": " << naive;
    std::string failure = checker.check(l, expected, round);
    ASSERT_TRUE(failure.empty()) << "round " << round << ": " << failure;
  }
}

MINSEC_INSTANTIATE_FOR_KERNELS(Exhaustive);

// The naive reference agrees with the std::regex oracle on every string of
// up to 11 bytes over a digit, the colon and another byte, with the lowest
// and the highest digit and bytes around them.
TEST(NaiveReference, MatchesRegexOnEveryShortString) {
  const std::size_t max =
      std::min<std::size_t>(longest("MINSEC_EXHAUSTIVE_LEN", 11), 11);
  for (const Alphabet &abc : {Alphabet{'0', ':', '/'}, Alphabet{'9', ':', ';'},
                              Alphabet{'5', ':', '\n'}}) {
    std::string failure;
    every_string(max, {abc.digit, abc.colon, abc.other},
                 [&failure](const std::string &s) {
                   if (failure.empty())
                     failure = minsec::testing::scan_difference(
                         s, minsec::testing::scan_regex(s),
                         minsec::testing::scan_naive(s));
                 });
    EXPECT_TRUE(failure.empty()) << failure;
  }
}

} // namespace
