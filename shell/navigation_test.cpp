/*
 * Runs decide_navigation over a table of URIs, one test per entry, and compares each verdict with
 * the one listed beside it. The lambda at the end builds a test name from the entry's position and
 * URI.
 */
#include "shell/navigation.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kiv {
namespace {

struct Case {
  const char* uri;
  Navigation expected;
};

class NavigationTest : public ::testing::TestWithParam<Case> {};

TEST_P(NavigationTest, OnlyThePageItselfIsLoaded) {
  EXPECT_EQ(decide_navigation(GetParam().uri), GetParam().expected) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Uris, NavigationTest,
    ::testing::Values(Case{"kiv://app/index.html", Navigation::Allow},
                      Case{"kiv://app/", Navigation::Allow},
                      Case{"kiv://app", Navigation::Allow},
                      Case{"kiv://app/settings/user?x=1#y", Navigation::Allow},
                      Case{"kiv://application/index.html", Navigation::Refuse},
                      Case{"kiv://app.evil/index.html", Navigation::Refuse},
                      Case{"kiv://other/index.html", Navigation::Refuse},
                      Case{"https://example.com/", Navigation::OpenExternally},
                      Case{"HTTP://example.com/", Navigation::OpenExternally},
                      Case{"http://127.0.0.1:17620/files?path=/x", Navigation::OpenExternally},
                      Case{"file:///etc/passwd", Navigation::Refuse},
                      Case{"about:blank", Navigation::Refuse},
                      Case{"data:text/html,<script>1</script>", Navigation::Refuse},
                      Case{"javascript:alert(1)", Navigation::Refuse},
                      Case{"", Navigation::Refuse}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = std::to_string(info.index) + "_";
      for (const char* p = info.param.uri; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace kiv
