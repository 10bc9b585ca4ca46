/*
 * Checks which version texts are accepted and what the built context grants, using sample commands
 * from both sides of the allow list.
 */
#include "shell/app_context.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(ParseVersion, AcceptsOnlyThreeDecimalParts) {
  auto v = parse_version("2.2.0");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 2);
  EXPECT_EQ(v->minor, 2);
  EXPECT_EQ(v->patch, 0);
  EXPECT_EQ(v->text(), "2.2.0");
  // Each text breaks one rule: too few or too many parts, a non-digit, a sign, trailing space or
  // an empty part.
  for (const char* bad : {"", "2", "2.2", "2.2.0.1", "2.x.0", "-1.2.0", "+1.2.0", "2.2.0 ", "2..0"})
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
}

TEST(AppContext, GrantsReadsAndDialogsButNoLoggingWritingOrWindowChanges) {
  auto context = build_app_context();
  ASSERT_TRUE(context.ok());
  EXPECT_EQ(context->version.text(), "2.2.0");
  const Capability& cap = context->capability;
  for (const char* granted : {"plugin:event|listen", "plugin:event|unlisten", "plugin:fs|read_file",
                              "plugin:dialog|confirm", "plugin:dialog|message",
                              "plugin:window|internal_toggle_maximize", "plugin:app|version"})
    EXPECT_TRUE(cap.allows(granted)) << granted;
  // The last entry is a granted command with a space added, which shows that names are compared
  // whole and not trimmed.
  for (const char* denied : {"plugin:log|log", "plugin:fs|write_file", "plugin:fs|remove",
                             "plugin:window|set_title", "plugin:window|close",
                             "plugin:window|set_size", "plugin:shell|open", "plugin:fs|read_file "})
    EXPECT_FALSE(cap.allows(denied)) << denied;
}

}  // namespace
}  // namespace kiv
