// The baseline: the whole file in memory, one std::regex search at a time,
// and after each match a copy of everything after it. Run in a working
// directory holding tools/cfg/time.txt, like minsec.
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>

int main() {
  std::ifstream file("tools/cfg/time.txt");
  std::string content((std::istreambuf_iterator<char>(file)),
                      std::istreambuf_iterator<char>());
  std::regex pattern("(\\d{2}:\\d{2}:\\d{2})");
  std::smatch matches;
  while (std::regex_search(content, matches, pattern)) {
    std::string time = matches[0];
    std::string minsec = time.substr(3, 5);
    std::cout << minsec << std::endl;
    content = matches.suffix();
  }
  return 0;
}
