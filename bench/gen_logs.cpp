// Writes a deterministic test corpus of a given size to standard output.
//
//   gen_logs logs BYTES    realistic server logs: syslog, ISO 8601, Apache,
//                          Java, Windows events, IPv6 and MAC addresses,
//                          durations; about one time per 150 bytes
//   gen_logs dense_times BYTES
//                          dense times, two a line: "01:02:03 04:05:06\n"
//
// The same arguments give the same bytes on every machine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The whole state is one 64-bit counter, and its arithmetic is unsigned, so overflow wraps modulo
// 2^64. Each call to next() moves the state on, so adding, dropping or reordering a draw changes
// every value drawn after it.
struct Rng { // splitmix64: small, fast, the same everywhere
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be 0, as it is the divisor.
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

// The bounds passed to below() repeat the lengths of these tables as plain numbers (5, 12 and 12),
// so a change to a table needs the matching bound changed too.
const char *const hosts[] = {"web01", "web02", "db-primary", "cache3",
                             "edge-fra1"};
const char *const words[] = {"request", "completed", "timeout", "user",
                             "session", "GET",       "retry",   "queue",
                             "worker",  "accepted",  "closed",  "pool"};
const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Puts the space before each word, so the text can follow a prefix directly and leaves no space at
// the end.
void text(std::string &out, Rng &rng, int n) {
  for (int i = 0; i < n; ++i) {
    out += ' ';
    out += words[rng.below(12)];
  }
}

// Appends one whole line to out, its shape picked evenly from eight. The time of day is drawn
// before the shape, so shapes that print only part of it or none still use up those three draws.
void line(std::string &out, Rng &rng) {
  // Holds only the formatted part of a line, which stays well below 256 bytes; the words go
  // straight to out.
  char b[256];
  unsigned h = rng.below(24), m = rng.below(60), s = rng.below(60);
  switch (rng.below(8)) {
  case 0: // syslog
    std::snprintf(b, sizeof b,
                  "%s %2u %02u:%02u:%02u %s sshd[%u]:", months[rng.below(12)],
                  1 + rng.below(28), h, m, s, hosts[rng.below(5)],
                  1000 + rng.below(30000));
    out += b;
    text(out, rng, 12);
    break;
  case 1: // ISO 8601
    // Days stop at 28, so that any month drawn makes a real date.
    std::snprintf(
        b, sizeof b, "2026-%02u-%02uT%02u:%02u:%02u.%03uZ level=info msg=\"",
        1 + rng.below(12), 1 + rng.below(28), h, m, s, rng.below(1000));
    out += b;
    text(out, rng, 10);
    out += "\" latency=";
    out += std::to_string(rng.below(900)) + "ms";
    break;
  case 2: // Apache
    std::snprintf(b, sizeof b,
                  "10.%u.%u.%u - - [%02u/%s/2026:%02u:%02u:%02u +0000] \"GET "
                  "/api/v2/items/%u HTTP/1.1\" 200 %u",
                  rng.below(256), rng.below(256), rng.below(256),
                  1 + rng.below(28), months[rng.below(12)], h, m, s,
                  rng.below(100000), rng.below(65536));
    out += b;
    break;
  case 3: // Java
    std::snprintf(b, sizeof b,
                  "%02u:%02u:%02u,%03u INFO  [pool-%u-thread-%u] "
                  "c.e.svc.OrderService -",
                  h, m, s, rng.below(1000), 1 + rng.below(8),
                  1 + rng.below(16));
    out += b;
    text(out, rng, 10);
    break;
  case 4: // Windows event
    // h % 12 + 1 turns 0-23 into 1-12: 0 gives 1, and 11 and 23 both give 12. AM or PM is a draw
    // of its own, not taken from h.
    std::snprintf(b, sizeof b,
                  "%02u/%02u/2026 %02u:%02u:%02u %s  Information  "
                  "Service Control Manager  7036",
                  1 + rng.below(12), 1 + rng.below(28), h % 12 + 1, m, s,
                  rng.below(2) ? "AM" : "PM");
    out += b;
    break;
  case 5: // IPv6 and MAC addresses: colons, but no time
    std::snprintf(b, sizeof b,
                  "kernel: eth%u: link up, peer fe80::%x:%x:%x:%x lladdr "
                  "%02x:%02x:%02x:%02x:%02x:%02x",
                  rng.below(4), rng.below(65536), rng.below(65536),
                  rng.below(65536), rng.below(65536), rng.below(256),
                  rng.below(256), rng.below(256), rng.below(256),
                  rng.below(256), rng.below(256));
    out += b;
    break;
  case 6: // a duration, the only time of the line
    std::snprintf(b, sizeof b, "backup: job %u finished in %02u:%02u:%02u,",
                  rng.below(10000), rng.below(3), m, s);
    out += b;
    text(out, rng, 8);
    break;
  default: // no colon at all
    out += "    at com.example.svc.Worker.run(Worker.java, line ";
    out += std::to_string(rng.below(900)) + ")";
    text(out, rng, 6);
  }
  out += '\n';
}

} // namespace

int main(int argc, char **argv) {
  // The count is tested first, so argv[1] is compared only when it is there.
  if (argc != 3 || (std::strcmp(argv[1], "logs") != 0 &&
                    std::strcmp(argv[1], "dense_times") != 0)) {
    std::fprintf(stderr, "usage: gen_logs logs|dense_times BYTES\n");
    return 2;
  }
  const bool logs = std::strcmp(argv[1], "logs") == 0;
  // Text that doesn't start with a number gives 0, and then the loop writes nothing.
  unsigned long long left = std::strtoull(argv[2], nullptr, 10);
  // Made once, outside the loop, so that each block carries on the sequence instead of repeating
  // the first.
  Rng rng{20261220};
  std::string block;
  while (left > 0) {
    block.clear();
    // Whole lines are added until the block reaches 1 MiB, so it ends slightly over: 58255 dense
    // lines make 1048590 bytes.
    while (block.size() < (1u << 20)) {
      if (logs)
        line(block, rng);
      else
        block += "01:02:03 04:05:06\n";
    }
    // The last block is cut to the exact size, even inside a line: 20 bytes of dense_times are one
    // 18-byte line and "01".
    std::size_t n =
        block.size() < left ? block.size() : static_cast<std::size_t>(left);
    if (std::fwrite(block.data(), 1, n, stdout) != n)
      return 1;
    left -= n;
  }
  // Bytes may still sit in the stdio buffer, so a failed write can first show here.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
