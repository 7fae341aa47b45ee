#include "app/cli/run_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/json_report.h"

namespace pagewash::cli {
namespace {

Report Converted(std::string path, std::int64_t blocks, std::int64_t bytes) {
  Report r;
  r.path = std::move(path);
  r.outcome.blocks_removed = blocks;
  r.outcome.bytes_removed = bytes;
  return r;
}

Report Unchanged(std::string path) { return Converted(std::move(path), 0, 0); }

Report Skipped(std::string path, SkipReason reason) {
  Report r;
  r.path = std::move(path);
  r.outcome.skipped = reason;
  return r;
}

Report PassedOver(std::string path) {
  Report r;
  r.path = std::move(path);
  r.passed_over = "not a file";
  return r;
}

// The same four reports under every mode: what goes to each stream, the
// summary, and the exit status.
TEST(RunOutput, EachModePrintsItsOwnShape) {
  const std::vector<Report> reports = {Converted("a.html", 2, 40), Unchanged("b.html"),
                                       Skipped("c.html", SkipReason::kReadOnly),
                                       PassedOver("dir")};
  const std::string skip = "pagewash-cli: c.html: skipped: read-only\n";
  struct Case {
    const char* name;
    OutputChoice choice;
    std::string out, err;
    int exit_status;
  };
  OutputChoice plain, verbose, dry, quiet, list, list_nul, check, check_quiet, json, json_v;
  verbose.verbose = true;
  dry.dry_run = true;
  quiet.quiet = true;
  list.list = true;
  list_nul.list = list_nul.nul = true;
  check.check = check.dry_run = true;
  check_quiet = check;
  check_quiet.quiet = true;
  json.json = true;
  json_v.json = json_v.verbose = true;
  const std::string json_lines =
      "{\"type\":\"file\",\"path\":\"a.html\",\"outcome\":\"converted\",\"reason\":null,"
      "\"blocks\":2,\"bytes\":40}\n"
      "{\"type\":\"file\",\"path\":\"b.html\",\"outcome\":\"unchanged\",\"reason\":null,"
      "\"blocks\":0,\"bytes\":0}\n"
      "{\"type\":\"file\",\"path\":\"c.html\",\"outcome\":\"skipped\",\"reason\":\"read-only\","
      "\"blocks\":0,\"bytes\":0}\n";
  const std::string json_passed =
      "{\"type\":\"file\",\"path\":\"dir\",\"outcome\":\"passed_over\",\"reason\":\"not a file\","
      "\"blocks\":0,\"bytes\":0}\n";
  const std::string json_summary =
      "{\"type\":\"summary\",\"dry_run\":false,\"converted\":1,\"unchanged\":1,\"skipped\":1,"
      "\"passed_over\":1,\"blocks\":2,\"bytes\":40}\n";
  const std::string summary = "1 converted, 1 unchanged, 1 skipped, 1 passed over\n";
  const std::string dry_summary =
      "1 would be converted, 1 unchanged, 1 skipped, 1 passed over (dry run: nothing written)\n";
  const Case cases[] = {
      {"plain", plain, summary, skip, 1},
      {"verbose", verbose,
       "a.html: 2 blocks, 40 bytes removed\nb.html: unchanged\ndir: passed over: not a file\n" +
           summary,
       skip, 1},
      {"dry run", dry,
       "a.html: 2 blocks, 40 bytes would be removed\nb.html: unchanged\n" + dry_summary, skip, 1},
      {"quiet", quiet, "", skip, 1},
      {"list", list, "a.html\n", skip, 1},
      {"list -0", list_nul, std::string("a.html\0", 7), skip, 1},
      {"check", check, "a.html\n", skip + dry_summary, 1},
      {"check -q", check_quiet, "", skip, 1},
      {"json", json, json_lines + json_summary, skip, 1},
      {"json -v", json_v, json_lines + json_passed + json_summary, skip, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tally tally;
    std::string out, err;
    for (const Report& report : reports) {
      const Printed printed = PrintReport(c.choice, tally, report);
      out += printed.out;
      err += printed.err;
    }
    const Printed end = PrintSummary(c.choice, tally);
    EXPECT_EQ(out + end.out, c.out);
    EXPECT_EQ(err + end.err, c.err);
    EXPECT_EQ(ExitStatus(c.choice, tally), c.exit_status);
  }
}

// Each count of the summaries in its own place: counted from reports of
// every kind, in numbers that differ, so that no count stands for another.
TEST(RunOutput, SummariesGiveEachCountInItsPlace) {
  Tally tally;
  const std::vector<Report> reports = {
      Converted("a", 2, 40),  Converted("b", 1, 9),   Converted("c", 3, 50),
      Converted("d", 1, 1),   Unchanged("e"),         Unchanged("f"),
      Unchanged("g"),         Skipped("h", SkipReason::kReadOnly),
      Skipped("i", SkipReason::kMissing),             PassedOver("j")};
  for (const Report& report : reports) Count(tally, report);
  EXPECT_EQ(SummaryLine(tally, false), "4 converted, 3 unchanged, 2 skipped, 1 passed over\n");
  EXPECT_EQ(JsonSummaryLine(tally, false),
            "{\"type\":\"summary\",\"dry_run\":false,\"converted\":4,\"unchanged\":3,"
            "\"skipped\":2,\"passed_over\":1,\"blocks\":7,\"bytes\":100}\n");
}

TEST(RunOutput, ExitStatus) {
  OutputChoice plain, check;
  check.check = check.dry_run = true;
  struct Case {
    std::vector<Report> reports;
    int plain, check;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{Unchanged("a"), PassedOver("dangling")}, 0, 0},  // passed over never fails a run
      {{Converted("a", 1, 9)}, 0, 1},                   // --check: something would change
      {{Unchanged("a"), Skipped("b", SkipReason::kMissing)}, 1, 1},
  };
  for (const Case& c : cases) {
    Tally tally;
    for (const Report& r : c.reports) PrintReport(plain, tally, r);
    EXPECT_EQ(ExitStatus(plain, tally), c.plain);
    EXPECT_EQ(ExitStatus(check, tally), c.check);
  }
}

TEST(RunOutput, NamesAreEscapedOnlyOnATerminal) {
  const Report r = Skipped("x\x1b[2J\n.html", SkipReason::kMissing);
  OutputChoice choice;
  choice.verbose = true;
  Tally tally;
  EXPECT_EQ(PrintReport(choice, tally, r).err, "pagewash-cli: x\x1b[2J\n.html: skipped: no such file\n");
  choice.err_is_terminal = true;
  EXPECT_EQ(PrintReport(choice, tally, r).err,
            "pagewash-cli: $'x\\x1b[2J\\n.html': skipped: no such file\n");

  OutputChoice list;
  list.list = true;
  list.out_is_terminal = true;
  EXPECT_EQ(PrintReport(list, tally, Converted("a\nb", 1, 16)).out, "$'a\\nb'\n");
  // JSON escapes by its own rules, terminal or not.
  OutputChoice json;
  json.json = json.out_is_terminal = true;
  EXPECT_EQ(PrintReport(json, tally, Unchanged("a\x1b\n")).out,
            "{\"type\":\"file\",\"path\":\"a\\u001b\\n\",\"outcome\":\"unchanged\",\"reason\":null,"
            "\"blocks\":0,\"bytes\":0}\n");
}

TEST(RunOutput, ProgressIsErasedOnlyForTextOnItsTerminal) {
  OutputChoice piped, on_terminal;
  on_terminal.out_is_terminal = true;
  const Printed out_only{"a.html: unchanged\n", ""}, err_only{"", "pagewash-cli: x: skipped\n"};
  EXPECT_FALSE(MustEraseProgress(piped, out_only));
  EXPECT_TRUE(MustEraseProgress(on_terminal, out_only));
  EXPECT_TRUE(MustEraseProgress(piped, err_only));
  EXPECT_FALSE(MustEraseProgress(on_terminal, Printed{}));
}

TEST(JsonReport, PathsComeBackByteForByte) {
  EXPECT_EQ(JsonPath("caf\xc3\xa9 \"q\" \\"), "\"caf\xc3\xa9 \\\"q\\\" \\\\\"");
  EXPECT_EQ(JsonPath("caf\xe9"), "{\"bytes\":\"Y2Fm6Q==\"}");
  EXPECT_EQ(JsonString(std::string("\0\x7f\x1f", 3)), "\"\\u0000\\u007f\\u001f\"");
  // Every remainder of the base64 groups, against RFC 4648's own examples.
  const std::pair<const char*, const char*> rfc4648[] = {
      {"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : rfc4648) EXPECT_EQ(Base64(plain), encoded) << plain;
  EXPECT_EQ(Base64("\xff\xfe\xfd"), "//79");

  Report dry = Converted("a", 1, 16);
  EXPECT_NE(JsonFileLine(dry, true).find("\"outcome\":\"would_convert\""), std::string::npos);
  Report folder;
  folder.path = "d";
  folder.unreadable_folder = true;
  EXPECT_NE(JsonFileLine(folder, false).find("\"reason\":\"folder cannot be read\""),
            std::string::npos);
}

}  // namespace
}  // namespace pagewash::cli
