// The sizes of minsec's I/O, in one place for the program and for what must
// match it: the read floor, minsec_bench's rows, the Hyperscan peer, the
// write floor, the tests that count reads and writes (through
// tests/io_sizes_print.cpp), and bench/bench.py, which reads read_size from
// this file.
#pragma once

#include <cstddef>
#include <numeric>

namespace minsec {

// The size of each read of the input file, and of the input buffer.
//
// The kernel's copy out of the page cache costs more a byte with smaller
// reads, and a smaller read pays for more calls; a larger one pushes the
// peak memory further past that of a run on a small file, and a read that
// stays in L2 between the copy into it and the scan is faster than one
// that spills. Measured in bench/runs/2026-12-20-zen4/ and
// bench/runs/2026-12-21-zen4-2/ (their notes' read-size tables), with
// minsec built at each size and run interleaved with bench/'s read floor.
inline constexpr std::size_t read_size = 512 * 1024;

// The output buffer: the most bytes it writes at once. Each write() into a
// file costs the file system's own work, whatever its size, and the calls
// saved are saved on any CPU. Its blocks are whole lines and whole pages
// (below), which for LF leaves 192 KiB of 256 KiB: on back-to-back times
// written to a file that took more time than blocks of 256 KiB, and 384
// KiB took the same (bench/runs/2026-12-21-zen4/). With the 512 KiB reads
// beside it, that is past a 512 KiB L2 either way.
inline constexpr std::size_t output_most = 384 * 1024;

// Every block of a file's output starts and ends on a page, and on a
// boundary of the page cache's large folios: 32 KiB. A block of whole
// lines alone would start every write but the first inside a partly
// written page, which costs the kernel more than the write. For LF, 384 KiB
// of whole lines is whole pages already (6 divides it); for CR LF (7) the
// rule takes the block down to whole multiples of both.
inline constexpr std::size_t output_page = 32 * 1024;

// The capacity of the output buffer, the size of each of its blocks but the
// last, for lines of line_len bytes: the most of whole multiples of both a
// line, so that every block ends at a line end (a power of two is a
// multiple of neither 6, LF, nor 7, CR LF), and output_page, that fits in
// output_most: 384 KiB for LF, 224 KiB for CR LF.
constexpr std::size_t output_capacity(std::size_t line_len) {
  return output_most / std::lcm(line_len, output_page) *
         std::lcm(line_len, output_page);
}

} // namespace minsec
