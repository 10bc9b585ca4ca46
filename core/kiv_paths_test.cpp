/*
 * Checks which arguments and open requests count as `.kiv` packages and the path each one yields.
 * Most tests walk a table of inputs and expected results through one public function, using EXPECT
 * rather than ASSERT so that a failing row is reported and the rest still run. The first two tests
 * cover URL conversion and the suffix check alone; the last two cover the list functions that
 * combine them, where order, duplicates and the choice between verbatim and converted text matter.
 */
#include "core/kiv_paths.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using Paths = std::vector<std::string>;

struct UrlCase {
  const char* url;
  std::optional<std::string> path;
};

TEST(FilePathFromUrl, ConvertsHierarchicalUrlsWithoutAForeignHost) {
  const std::vector<UrlCase> cases = {
      {"file:///home/ana/hearing.kiv", "/home/ana/hearing.kiv"},
      {"file://localhost/home/ana/h.kiv", "/home/ana/h.kiv"},
      {"file://LOCALHOST/home/ana/h.kiv", "/home/ana/h.kiv"},
      {"file:///a/b%20c/d%2Ekiv", "/a/b c/d.kiv"},
      {"file:///a/%C3%A9t%C3%A9.kiv", "/a/\xC3\xA9t\xC3\xA9.kiv"},
      {"file:///a/%FF.kiv", "/a/\xEF\xBF\xBD.kiv"},
      {"file:///a/h.kiv?x=1#frag", "/a/h.kiv"},
      {"file:///a/./b/../h.kiv", "/a/h.kiv"},
      {"file:///a/%2e%2E/h.kiv", "/h.kiv"},
      {"file:/a/h.kiv", "/a/h.kiv"},
      {"file:a/h.kiv", "/a/h.kiv"},
      {"FILE:///a/h.kiv", "/a/h.kiv"},
      {"file:\\\\\\a\\h.kiv", "/a/h.kiv"},
      {"file:///a/with space.kiv", "/a/with space.kiv"},
      {"file:///", "/"},
      {"  file:///a/h.kiv\n", "/a/h.kiv"},
      {"http://localhost/a/h.kiv", "/a/h.kiv"},
      {"http://localhost:8080/a/h.kiv", "/a/h.kiv"},
      {"https://user@LocalHost/a/h.kiv", "/a/h.kiv"},
      {"foo:/a/h.kiv", "/a/h.kiv"},
      {"foo://localhost/a/h.kiv", "/a/h.kiv"},
      // a foreign host, an IP address, or no path segments: no file path
      {"file://server/share/h.kiv", std::nullopt},
      {"file://127.0.0.1/a/h.kiv", std::nullopt},
      {"file://[::1]/a/h.kiv", std::nullopt},
      {"http://example.com/a/h.kiv", std::nullopt},
      {"http://192.168.0.1/a/h.kiv", std::nullopt},
      {"http://0x7f.1/a/h.kiv", std::nullopt},
      {"http:///a/h.kiv", std::nullopt},  // the host becomes "a"
      {"foo://LOCALHOST/a/h.kiv", std::nullopt},  // opaque hosts keep their case
      {"mailto:someone@example.com", std::nullopt},
      {"urn:kiv:h.kiv", std::nullopt},
      {"/plain/path/h.kiv", std::nullopt},
      {"relative/h.kiv", std::nullopt},
      {"", std::nullopt},
      {"1abc:/x", std::nullopt},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(file_path_from_url(url), path) << url;
}

TEST(EndsWithKiv, LowerCasesTheUnicodeWay) {
  for (const char* yes : {"a.kiv", ".kiv", "A.KIV", "a.Kiv", "a.\xE2\x84\xAAiv" /* Kelvin sign */})
    EXPECT_TRUE(ends_with_kiv(yes)) << yes;
  // "kiv" fails for having only three code points. U+0130 is outside ASCII and is left as it is,
  // so it never matches 'i'.
  for (const char* no : {"kiv", "a.kiv ", "a.kiv.json", "a.k\xC4\xB0v" /* dotted capital I */,
                         "a.kivx", "", "a\xFF.kiv\xFF"})
    EXPECT_FALSE(ends_with_kiv(no)) << no;
}

TEST(KivPathsFromArgs, TakesPackagesInOrderWithoutExactDuplicates) {
  struct Case {
    const char* what;
    // Starts with the program's name, since index 0 is skipped.
    Paths argv;
    Paths expected;
  };
  const std::vector<Case> cases = {
      {"no arguments", {"kivaro"}, {}},
      {"the program's own path is skipped", {"/opt/x.kiv"}, {}},
      {"plain paths, duplicates once, case kept",
       {"kivaro", "/a/h.kiv", "/a/H.KIV", "/a/h.kiv"},
       {"/a/h.kiv", "/a/H.KIV"}},
      {"hyphen and empty arguments dropped",
       {"kivaro", "-psn_0_1", "--open=/a/h.kiv", "-", "", "/a/h.kiv"},
       {"/a/h.kiv"}},
      {"a URL ending in .kiv is taken verbatim",
       {"kivaro", "file:///a/b%20c.kiv", "file://server/x.kiv"},
       {"file:///a/b%20c.kiv", "file://server/x.kiv"}},
      {"other URLs are converted when their path is a package",
       {"kivaro", "file:///a/h.kiv?x=1", "file://localhost/a/j.kiv#f", "file://srv/a/k.kiv?x",
        "http://10.0.0.1/a/l.kiv?x", "file:///a/m.mp3"},
       {"/a/h.kiv", "/a/j.kiv"}},
      {"converted and verbatim forms are different texts",
       {"kivaro", "/a/h.kiv", "file:///a/h.kiv?q"},
       {"/a/h.kiv"}},
      {"non-package files are ignored", {"kivaro", "/a/h.trm", "notes.txt"}, {}},
      {"arguments that are not text are dropped", {"kivaro", "/a/\xFF.kiv", "/a/ok.kiv"}, {"/a/ok.kiv"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kiv_paths_from_args(c.argv), c.expected) << c.what;
}

TEST(KivPathsFromOpenUrls, KeepsPackagesOfTheLocalHostOnce) {
  // Unlike arguments, URLs here are always converted, so the one on host "srv" is dropped despite
  // its ending.
  EXPECT_EQ(kiv_paths_from_open_urls({"file:///a/h.kiv", "file:///a/h.kiv", "file:///a/H.KIV",
                                      "file:///a/x.mp3", "file://srv/a/y.kiv"}),
            (Paths{"/a/h.kiv", "/a/H.KIV"}));
  EXPECT_EQ(kiv_paths_from_open_urls({"file:///a/x.mp3"}), Paths{});
  // The ending is tested on the decoded path: the raw text ends in "%2Ekiv" and would not match.
  EXPECT_EQ(kiv_paths_from_open_urls({"file:///a/b%2Ekiv"}), (Paths{"/a/b.kiv"}));
}

}  // namespace
}  // namespace kiv
