// Whether a GoogleTest case may report itself skipped, linked into every
// test program: skips.sh holds the shell tests to the same rule. On a
// contributor's machine every skip is allowed, and reported with its
// reason. In CI (the environment's CI set, and not to 0 or false), or
// wherever MINSEC_ALLOWED_SKIPS is set, even empty, a skipped case fails
// unless its reason holds one of the reasons that MINSEC_ALLOWED_SKIPS
// lists, joined by '|' (.ci/kernels-of --skips gives CI's: the kernels this
// CPU lacks).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool skips_checked() {
  if (std::getenv("MINSEC_ALLOWED_SKIPS") != nullptr)
    return true;
  const char *ci = std::getenv("CI");
  if (ci == nullptr)
    return false;
  const std::string value = ci;
  return !value.empty() && value != "0" && value != "false" && value != "FALSE";
}

std::vector<std::string> allowed_reasons() {
  std::vector<std::string> reasons;
  const char *list = std::getenv("MINSEC_ALLOWED_SKIPS");
  std::string rest = list != nullptr ? list : "";
  for (std::size_t bar; !rest.empty(); rest.erase(0, bar + 1)) {
    bar = rest.find('|');
    if (bar == std::string::npos)
      bar = rest.size();
    if (bar > 0)
      reasons.push_back(rest.substr(0, bar));
  }
  return reasons;
}

bool allowed(const std::string &why) {
  for (const std::string &reason : allowed_reasons())
    if (why.find(reason) != std::string::npos)
      return true;
  return false;
}

// At the end of each case, while it is still the current one, so that a
// failure added here is that case's own: every skip of the case must be
// allowed.
class SkipCheck : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo &info) override {
    const ::testing::TestResult &result = *info.result();
    if (!result.Skipped() || !skips_checked())
      return;
    std::vector<std::string> refused;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const ::testing::TestPartResult &part = result.GetTestPartResult(i);
      if (part.skipped() && !allowed(part.message()))
        refused.push_back(part.message());
    }
    const char *list = std::getenv("MINSEC_ALLOWED_SKIPS");
    for (const std::string &why : refused)
      ADD_FAILURE() << "a skip that CI does not allow (MINSEC_ALLOWED_SKIPS: '"
                    << (list != nullptr ? list : "") << "'): " << why;
  }
};

[[maybe_unused]] const bool skip_check_listens = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipCheck);
  return true;
}();

} // namespace
