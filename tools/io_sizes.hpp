// The sizes of minsec's I/O, in one place for the program and the
// benchmarks that must match it (the read floor, minsec_bench's rows,
// compare.py, which reads read_size from this file).
#pragma once

#include <cstddef>

namespace minsec {

// The size of each read of the input file, and of the input buffer.
inline constexpr std::size_t read_size = 512 * 1024;

} // namespace minsec
