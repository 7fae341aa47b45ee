#include "app/cli/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pagewash::cli {
namespace {

ParsedCommandLine Parse(std::vector<std::string> args) { return ParseCommandLine(args, 6); }

TEST(ParseCommandLine, DefaultsAndFlags) {
  ParsedCommandLine p = Parse({"a.html"});
  ASSERT_EQ(p.status, ParseStatus::kRun);
  EXPECT_EQ(p.options.jobs, 6u);
  EXPECT_FALSE(p.options.overwrite || p.options.recursive || p.options.dry_run ||
               p.options.verbose || p.options.quiet);
  EXPECT_EQ(p.options.includes, DefaultIncludes());

  p = Parse({"-wrnv", "-j", "3", "--include", "*.txt", "--include=*.md", "x", "y"});
  ASSERT_EQ(p.status, ParseStatus::kRun) << p.text;
  EXPECT_TRUE(p.options.overwrite && p.options.recursive && p.options.dry_run && p.options.verbose);
  EXPECT_EQ(p.options.jobs, 3u);
  EXPECT_EQ(p.options.includes, (std::vector<std::string>{"*.txt", "*.md"}));
  EXPECT_EQ(p.options.paths, (std::vector<std::string>{"x", "y"}));
}

TEST(ParseCommandLine, PathsKeepTheirOrderAndBytes) {
  const ParsedCommandLine p = Parse({"b", "--", "-w", "caf\xe9", "a", "-"});
  ASSERT_EQ(p.status, ParseStatus::kUsageError);  // "-" without -0
  const ParsedCommandLine q = Parse({"-0", "b", "--", "-w", "caf\xe9", "-", "a"});
  ASSERT_EQ(q.status, ParseStatus::kRun) << q.text;
  EXPECT_FALSE(q.options.overwrite);
  EXPECT_EQ(q.options.paths, (std::vector<std::string>{"b", "-w", "caf\xe9", "-", "a"}));
}

TEST(ParseCommandLine, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-q", "-v", "a"}, {"-j", "0", "a"}, {"-j", "2000", "a"}, {"--jobs", "many", "a"},
      {"--what", "a"}, {"-0", "a"}, {"-"}, {"--include"}};
  for (const auto& args : cases) {
    const ParsedCommandLine p = Parse(args);
    EXPECT_EQ(p.status, ParseStatus::kUsageError) << ::testing::PrintToString(args);
    EXPECT_NE(p.text.find("Usage: pagewash-cli"), std::string::npos) << p.text;
  }
}

TEST(ParseCommandLine, HelpAndVersion) {
  EXPECT_EQ(Parse({"--help"}).status, ParseStatus::kDone);
  EXPECT_EQ(Parse({"--version"}).text, "pagewash-cli 2.0.0\n");
}

}  // namespace
}  // namespace pagewash::cli
