// A kernel that breaks its contract stops the scan with a message, in
// release builds too, instead of looping for ever or reading past the data.
// Built without MINSEC_CHECKED, so only the check that is always on runs.
#include "kernel_test.hpp"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

bool always() { return true; }

// Kernels that find nothing and leave resume out of its bounds.
std::size_t resume_zero(const unsigned char *, std::size_t, std::uint32_t *,
                        std::size_t *resume) {
  *resume = 0;
  return 0;
}

std::size_t resume_one_early(const unsigned char *, std::size_t n,
                             std::uint32_t *, std::size_t *resume) {
  *resume = n - minsec::time_len;
  return 0;
}

std::size_t resume_past_end(const unsigned char *, std::size_t n,
                            std::uint32_t *, std::size_t *resume) {
  *resume = n + 1;
  return 0;
}

struct Broken {
  minsec::Kernel kernel;
  std::size_t input_len;
};

const Broken broken[] = {
    {{"resume_zero", resume_zero, always}, 8},
    {{"resume_zero", resume_zero, always}, 100000},
    {{"resume_one_early", resume_one_early, always}, 8},
    {{"resume_one_early", resume_one_early, always}, 100000},
    {{"resume_past_end", resume_past_end, always}, 8},
    {{"resume_past_end", resume_past_end, always}, 100000},
};

// A line path that says it wrote more than the lines of every time that
// fits, past the room the scanner asked its output for.
std::size_t lines_past_room(const unsigned char *, std::size_t n, std::uint32_t,
                            std::size_t end_len, char *, std::size_t *resume) {
  *resume = n;
  return minsec::lines_room(n, end_len) - minsec::lines_slack + 1;
}

// A line path whose resume is out of bounds, as resume_zero's.
std::size_t lines_resume_zero(const unsigned char *, std::size_t, std::uint32_t,
                              std::size_t, char *, std::size_t *resume) {
  *resume = 0;
  return 0;
}

TEST(ContractDeathTest, LinePathOutOfBoundsStops) {
  struct Lines {
    minsec::Kernel kernel;
    const char *what;
  };
  const Lines broken_lines[] = {
      {{"lines_past_room", resume_zero, always, lines_past_room},
       "no more lines than times fit"},
      {{"lines_resume_zero", resume_zero, always, lines_resume_zero},
       "resume within the last 7 bytes"},
  };
  for (const Lines &b : broken_lines)
    for (std::size_t len : {std::size_t{8}, std::size_t{100000}}) {
      std::string input(len, '1');
      ASSERT_DEATH(
          {
#ifndef _WIN32
            alarm(2);
#endif
            minsec::testing::scan_lines_chunked(b.kernel, input, 0,
                                                minsec::testing::line_ends[0]);
          },
          std::string("minsec: kernel ") + b.kernel.name +
              " broke its contract: " + b.what)
          << b.kernel.name << " on " << len << " bytes";
    }
}

TEST(ContractDeathTest, ResumeOutOfBoundsStops) {
  for (const Broken &b : broken) {
    std::string input(b.input_len, '1');
    for (std::size_t chunk : {std::size_t{0}, std::size_t{5}})
      ASSERT_DEATH(
          {
#ifndef _WIN32
            // Without the check the scan loops for ever: the alarm ends it,
            // without the message. (On Windows, CTest's timeout does.)
            alarm(2);
#endif
            minsec::testing::scan_chunked(b.kernel, input, chunk);
          },
          std::string("minsec: kernel ") + b.kernel.name +
              " broke its contract: resume within the last 7 bytes")
          << b.kernel.name << " on " << b.input_len << " bytes, chunk "
          << chunk;
  }
}

} // namespace
