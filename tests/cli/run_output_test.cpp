/*
 * Checks the text and the exit status that a run's results turn into. Reports are built by hand
 * and no page is read, so a path here is just a string. Most tests follow the path of a run:
 * PrintReport turns each report into text for the two streams and counts it in a Tally, and
 * PrintSummary and ExitStatus then read that tally, so they give the right answer only after the
 * last report. Other tests call the functions that build single lines directly. Expected text is
 * mostly compared byte for byte, so a change of wording, key order or line ending shows up here.
 */
#include "app/cli/report/run_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <set>

#include "app/cli/report/block_lines.h"
#include "app/cli/report/json_report.h"
#include "app/cli/base/reason_codes.h"

namespace pagewash::cli {
namespace {

// Zero blocks with no skip reason is what the printing code words as "unchanged", so the counts
// alone decide which of the two a report is.
Report Converted(std::string path, std::int64_t blocks, std::int64_t bytes) {
  Report r;
  r.path = std::move(path);
  r.outcome.blocks_removed = blocks;
  r.outcome.bytes_removed = bytes;
  return r;
}

Report Unchanged(std::string path) { return Converted(std::move(path), 0, 0); }

// The counts stay at their defaults: a skipped file reports nothing as removed.
Report Skipped(std::string path, SkipReason reason) {
  Report r;
  r.path = std::move(path);
  r.outcome.skipped = reason;
  return r;
}

// Sets no skip reason in the outcome. That keeps the two apart: a skipped file fails the run,
// while one passed over does not.
Report PassedOver(std::string path) {
  Report r;
  r.path = std::move(path);
  r.passed_over = kNotRegularReason;
  return r;
}

// The same four reports under every mode: what goes to each stream, the
// summary, and the exit status.
TEST(RunOutput, EachModePrintsItsOwnShape) {
  // One report of each kind, in an order that matters: each mode's output is joined in this order
  // before it is compared.
  const std::vector<Report> reports = {Converted("a.html", 2, 40), Unchanged("b.html"),
                                       Skipped("c.html", SkipReason::kReadOnly),
                                       PassedOver("dir")};
  // Goes to the error stream in every mode below, quiet and JSON included, so a skip is never
  // lost.
  const std::string skip = "pagewash-cli: c.html: skipped: read-only\n";
  struct Case {
    const char* name;
    OutputChoice choice;
    std::string out, err;
    int exit_status;
  };
  // Check is set together with dry_run here, and that is why its summary has the dry-run wording.
  // Its summary also goes to the error stream, which leaves only names on the output.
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
  // JSON lists the unchanged file without verbose, unlike the plain text mode. Only a skipped file
  // has a code and a reason here; for the others both are null.
  const std::string json_lines =
      "{\"type\":\"file\",\"path\":{\"text\":\"a.html\"},\"outcome\":\"converted\",\"code\":null,"
      "\"reason\":null,\"blocks\":2,\"bytes\":40,\"removed\":[]}\n"
      "{\"type\":\"file\",\"path\":{\"text\":\"b.html\"},\"outcome\":\"unchanged\",\"code\":null,"
      "\"reason\":null,\"blocks\":0,\"bytes\":0,\"removed\":[]}\n"
      "{\"type\":\"file\",\"path\":{\"text\":\"c.html\"},\"outcome\":\"skipped\","
      "\"code\":\"read_only\",\"reason\":\"read-only\",\"blocks\":0,\"bytes\":0,\"removed\":[]}\n";
  // Printed only under verbose, though the JSON summary counts the passed-over entry either way.
  const std::string json_passed =
      "{\"type\":\"file\",\"path\":{\"text\":\"dir\"},\"outcome\":\"passed_over\","
      "\"code\":\"not_regular_file\",\"reason\":\"not a regular file\",\"blocks\":0,\"bytes\":0,"
      "\"removed\":[]}\n";
  const std::string json_summary =
      "{\"type\":\"summary\",\"dry_run\":false,\"interrupted\":false,\"converted\":1,"
      "\"unchanged\":1,\"skipped\":1,\"passed_over\":1,\"blocks\":2,\"bytes\":40,"
      "\"not_converted\":0}\n";
  const std::string summary = "1 converted, 1 unchanged, 1 skipped, 1 passed over\n";
  const std::string dry_summary =
      "1 would be converted, 1 unchanged, 1 skipped, 1 passed over (dry run: nothing written)\n";
  // The skipped c.html alone makes the status 1. Under check it gives 2, although a.html would
  // also change, because a file that could not be looked at outranks one that would change. The
  // "list -0" text needs its explicit length of 7, six letters and the NUL, or the string would
  // end before the NUL.
  const Case cases[] = {
      {"plain", plain, summary, skip, 1},
      {"verbose", verbose,
       "a.html: 2 blocks, 40 bytes removed\nb.html: unchanged\ndir: passed over: not a regular file\n" +
           summary,
       skip, 1},
      {"dry run", dry,
       "a.html: 2 blocks, 40 bytes would be removed\nb.html: unchanged\n" + dry_summary, skip, 1},
      {"quiet", quiet, "", skip, 1},
      {"list", list, "a.html\n", skip, 1},
      {"list -0", list_nul, std::string("a.html\0", 7), skip, 1},
      {"check", check, "a.html\n", skip + dry_summary, 2},
      {"check -q", check_quiet, "", skip, 2},
      {"json", json, json_lines + json_summary, skip, 1},
      {"json -v", json_v, json_lines + json_passed + json_summary, skip, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts afresh for each case; a tally carried over would add the last case's four reports to
    // this summary.
    Tally tally;
    std::string out, err;
    for (const Report& report : reports) {
      // PrintReport also counts the report, so calling Count here as well would double every
      // number in the summary.
      const Printed printed = PrintReport(c.choice, tally, report);
      out += printed.out;
      err += printed.err;
    }
    const Printed end = PrintSummary(c.choice, tally);
    // Each stream is compared as a whole, so this does not check how lines of the two streams fall
    // between each other.
    EXPECT_EQ(out + end.out, c.out);
    EXPECT_EQ(err + end.err, c.err);
    EXPECT_EQ(ExitStatus(c.choice, tally), c.exit_status);
  }
}

// Each count of the summaries in its own place: counted from reports of
// every kind, in numbers that differ, so that no count stands for another.
TEST(RunOutput, SummariesGiveEachCountInItsPlace) {
  Tally tally;
  // The kinds come 4, 3, 2 and 1 times. The blocks add up to 2+1+3+1 = 7 and the bytes to
  // 40+9+50+1 = 100, so two swapped fields would give different text.
  const std::vector<Report> reports = {
      Converted("a", 2, 40),  Converted("b", 1, 9),   Converted("c", 3, 50),
      Converted("d", 1, 1),   Unchanged("e"),         Unchanged("f"),
      Unchanged("g"),         Skipped("h", SkipReason::kReadOnly),
      Skipped("i", SkipReason::kMissing),             PassedOver("j")};
  for (const Report& report : reports) Count(tally, report);
  EXPECT_EQ(SummaryLine(tally, false), "4 converted, 3 unchanged, 2 skipped, 1 passed over\n");
  EXPECT_EQ(JsonSummaryLine(tally, false, false),
            "{\"type\":\"summary\",\"dry_run\":false,\"interrupted\":false,\"converted\":4,"
            "\"unchanged\":3,\"skipped\":2,\"passed_over\":1,\"blocks\":7,\"bytes\":100,"
            "\"not_converted\":0}\n");
}

TEST(RunOutput, ExitStatus) {
  OutputChoice plain, check;
  check.check = check.dry_run = true;
  struct Case {
    std::vector<Report> reports;
    int plain, check;
  };
  // An empty run succeeds under both choices. The last row has a change and a skip at once: check
  // answers 2, not 1.
  const Case cases[] = {
      {{}, 0, 0},
      {{Unchanged("a"), PassedOver("dangling")}, 0, 0},  // passed over never fails a run
      {{Converted("a", 1, 9)}, 0, 1},                   // --check: something would change
      {{Unchanged("a"), Skipped("b", SkipReason::kMissing)}, 1, 2},  // --check could not look
      {{Converted("a", 1, 9), Skipped("b", SkipReason::kAccessDenied)}, 1, 2},
  };
  for (const Case& c : cases) {
    Tally tally;
    // Printed under the plain choice only to fill the tally. Both statuses are then read from that
    // one tally, so the difference between them comes from the choice passed to ExitStatus.
    for (const Report& r : c.reports) PrintReport(plain, tally, r);
    EXPECT_EQ(ExitStatus(plain, tally), c.plain);
    EXPECT_EQ(ExitStatus(check, tally), c.check);
  }
}

TEST(RunOutput, NamesAreEscapedOnlyOnATerminal) {
  // The name holds the escape sequence that clears a terminal's screen, and a line feed that would
  // split the message in two. Printed raw on a terminal, it could hide or fake output.
  const Report r = Skipped("x\x1b[2J\n.html", SkipReason::kMissing);
  OutputChoice choice;
  choice.verbose = true;
  Tally tally;
  EXPECT_EQ(PrintReport(choice, tally, r).err, "pagewash-cli: x\x1b[2J\n.html: skipped: no such file\n");
  // Each stream has its own flag: this one governs the skip message, out_is_terminal the list
  // below. A piped stream gets the name's bytes unchanged, so that a program reading it finds the
  // real file.
  choice.err_is_terminal = true;
  EXPECT_EQ(PrintReport(choice, tally, r).err,
            "pagewash-cli: $'x\\x1b[2J\\n.html': skipped: no such file\n");

  OutputChoice list;
  list.list = true;
  list.out_is_terminal = true;
  // Only the line feed inside the name is escaped; the one that ends the entry stays raw.
  EXPECT_EQ(PrintReport(list, tally, Converted("a\nb", 1, 16)).out, "$'a\\nb'\n");
  // JSON escapes by its own rules, terminal or not.
  OutputChoice json;
  json.json = json.out_is_terminal = true;
  EXPECT_EQ(PrintReport(json, tally, Unchanged("a\x1b\n")).out,
            "{\"type\":\"file\",\"path\":{\"text\":\"a\\u001b\\n\"},\"outcome\":\"unchanged\","
            "\"code\":null,\"reason\":null,\"blocks\":0,\"bytes\":0,\"removed\":[]}\n");
}

// Only a run without -r can be told to add it: with -r a folder is walked,
// and one that reaches the conversion was a file when the walk met it.
TEST(RunOutput, AFolderNamedWithoutRecursiveGetsTheHint) {
  OutputChoice plain, recursive;
  recursive.recursive = true;
  Tally tally;
  // The same report is printed under both choices, so the hint depends on the choice and not on
  // the report.
  const Report folder = Skipped("site", SkipReason::kFolder);
  EXPECT_EQ(PrintReport(plain, tally, folder).err,
            "pagewash-cli: site: skipped: a folder; add -r to walk it\n");
  EXPECT_EQ(PrintReport(recursive, tally, folder).err, "pagewash-cli: site: skipped: a folder\n");
  EXPECT_EQ(PrintReport(plain, tally, Skipped("f", SkipReason::kNotRegularFile)).err,
            "pagewash-cli: f: skipped: not a regular file\n");
}

// A rewrite leaves the file's other hard links with the old content: the
// file's line says so, in a real run and a dry run alike.
TEST(RunOutput, OtherNamesOfARewrittenFileAreNamed) {
  struct Row {
    std::int64_t other_links;
    bool dry_run;
    const char* line;
  };
  // other_links leaves out the name being rewritten: 1 means a second name exists and is worded
  // without a number, while 3 is printed as "3 other names".
  const Row rows[] = {
      {0, false, "a.html: 1 block, 9 bytes removed\n"},
      {1, false, "a.html: 1 block, 9 bytes removed; its other name keeps the old content\n"},
      {3, false, "a.html: 1 block, 9 bytes removed; its 3 other names keep the old content\n"},
      {1, true,
       "a.html: 1 block, 9 bytes would be removed; its other name would keep the old content\n"},
      {2, true,
       "a.html: 1 block, 9 bytes would be removed; its 2 other names would keep the old "
       "content\n"},
  };
  for (const Row& row : rows) {
    Report report = Converted("a.html", 1, 9);
    report.outcome.other_links = row.other_links;
    EXPECT_EQ(FileLine(report, row.dry_run, false), row.line);
  }
}

// Text for the output stream calls for an erase only if that stream is a terminal. Text for the
// error stream calls for one even with err_is_terminal unset, and an empty Printed never does.
TEST(RunOutput, ProgressIsErasedOnlyForTextOnItsTerminal) {
  OutputChoice piped, on_terminal;
  on_terminal.out_is_terminal = true;
  const Printed out_only{"a.html: unchanged\n", ""}, err_only{"", "pagewash-cli: x: skipped\n"};
  EXPECT_FALSE(MustEraseProgress(piped, out_only));
  EXPECT_TRUE(MustEraseProgress(on_terminal, out_only));
  EXPECT_TRUE(MustEraseProgress(piped, err_only));
  EXPECT_FALSE(MustEraseProgress(on_terminal, Printed{}));
}

// A path that is valid UTF-8 goes out as "text", with quotes and backslashes escaped. Any other
// goes out as "bytes" in base64, since JSON text cannot carry it exactly: the lone 0xE9 after
// "caf" becomes the group "6Q==".
TEST(JsonReport, PathsComeBackByteForByte) {
  EXPECT_EQ(JsonPath("caf\xc3\xa9 \"q\" \\"), "{\"text\":\"caf\xc3\xa9 \\\"q\\\" \\\\\"}");
  EXPECT_EQ(JsonPath("caf\xe9"), "{\"bytes\":\"Y2Fm6Q==\"}");
  // The length is given because the string begins with a NUL. 0x7F is escaped too, although JSON
  // would allow it raw.
  EXPECT_EQ(JsonString(std::string("\0\x7f\x1f", 3)), "\"\\u0000\\u007f\\u001f\"");
  // Every remainder of the base64 groups, against RFC 4648's own examples.
  const std::pair<const char*, const char*> rfc4648[] = {
      {"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : rfc4648) EXPECT_EQ(Base64(plain), encoded) << plain;
  // These three bytes split into the values 63, 63, 59 and 61, which reaches the "/" at the end of
  // the standard alphabet.
  EXPECT_EQ(Base64("\xff\xfe\xfd"), "//79");

  Report dry = Converted("a", 1, 16);
  EXPECT_NE(JsonFileLine(dry, true, false).find("\"outcome\":\"would_convert\""), std::string::npos);
  // The unreadable_folder flag alone selects the code and the reason; no skip reason is set.
  Report folder;
  folder.path = "d";
  folder.unreadable_folder = true;
  EXPECT_NE(JsonFileLine(folder, false, false)
                .find("\"code\":\"folder_unreadable\",\"reason\":\"folder cannot be read\""),
            std::string::npos);
}

}  // namespace
}  // namespace pagewash::cli

namespace pagewash::cli {
namespace {

BlockSpan Span(std::uint32_t offset, std::uint32_t size, std::string head, bool kept) {
  BlockSpan span;
  span.offset = offset;
  span.extent = span.size = size;
  span.line = 3;
  span.column = offset + 1;
  span.kept = kept;
  // The cap keeps the copy below inside span.head. It counts bytes, not characters, so a long head
  // may end in the middle of one.
  span.head_size = static_cast<std::uint8_t>(std::min(head.size(), kBlockHeadBytes));
  std::copy(head.begin(), head.begin() + span.head_size, span.head);
  span.sha256[0] = 0xab;
  return span;
}

TEST(BlockLines, OneLinePerBlockWithItsFirstBytesShownSafely) {
  struct Case {
    const char* why;
    std::string head;
    std::uint32_t size;
    std::string shown;
  };
  const std::string long_text = "<script>" + std::string(60, 'a');
  // The three bytes e2 80 a6 are the ellipsis that marks a cut. In the last row the tag's 8 bytes
  // and the b's come to one byte less than the width, so the three-byte character would cross it:
  // all of it is dropped and the mark follows the last b.
  const Case cases[] = {
      {"short and plain: as it is", "<script>x</script>", 18, "<script>x</script>"},
      {"longer than the width: cut, and marked so", long_text, 500,
       long_text.substr(0, kShownBlockBytes) + "\xe2\x80\xa6"},
      {"a line feed and an escape: quoted as names are", "<script>\n\x1b[2J</script>", 22,
       "$'<script>\\n\\x1b[2J</script>'"},
      {"bytes that are no UTF-8", "<script>\xe9</script>", 18, "$'<script>\\xe9</script>'"},
      {"a character across the width is left out whole",
       "<script>" + std::string(kShownBlockBytes - 9, 'b') + "\xe6\x97\xa5" + "</script>", 100,
       "<script>" + std::string(kShownBlockBytes - 9, 'b') + "\xe2\x80\xa6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ShownBlockHead(Span(0, c.size, c.head, false)), c.shown);
  }

  Report report = Converted("a\nb.html", 1, 18);
  // One removed and one kept block, so that the calls below can tell which of them is listed.
  report.outcome.blocks = {Span(4, 18, "<script>x</script>", false),
                           Span(30, 16, "<script</script>", true)};
  // The second argument asks for quoting as on a terminal, the third for kept blocks too. With
  // both false the line feed in the name stays raw and the block at offset 30 is left out.
  EXPECT_EQ(BlockLines(report, false, false), "a\nb.html:3:5: 18 bytes: <script>x</script>\n");
  EXPECT_EQ(BlockLines(report, true, true),
            "$'a\\nb.html':3:5: 18 bytes: <script>x</script>\n"
            "$'a\\nb.html':3:31: 16 bytes, kept: <script</script>\n");
  EXPECT_EQ(BlockLines(Skipped("c.html", SkipReason::kReadOnly), true, false), "");

  // --blocks comes before the file's own line, and only where asked.
  OutputChoice blocks;
  blocks.blocks = blocks.dry_run = true;
  Tally tally;
  EXPECT_EQ(PrintReport(blocks, tally, report).out,
            "a\nb.html:3:5: 18 bytes: <script>x</script>\n"
            "a\nb.html: 1 block, 18 bytes would be removed\n");
}

TEST(JsonReport, BlocksAreListedWithTheirExtentsAndFirstBytes) {
  Report report = Converted("a.html", 1, 18);
  report.outcome.blocks_kept = 1;
  report.outcome.blocks = {Span(4, 18, "<script>x</script>", false),
                           Span(30, 80, "<script>" + std::string(56, 'k') + "\xe6\x97\xa5", true)};
  // The digest is 32 bytes, written as 64 hex digits: "ab" from the one byte that Span sets, then
  // 62 zeros.
  const std::string removed =
      "\"removed\":[{\"offset\":4,\"length\":18,\"size\":18,\"line\":3,\"column\":5,\"sha256\":\"ab" +
      std::string(62, '0') + "\",\"first\":{\"text\":\"<script>x</script>\"}}]";
  const std::string line = JsonFileLine(report, false, false);
  EXPECT_NE(line.find(removed), std::string::npos) << line;
  EXPECT_EQ(line.find("kept"), std::string::npos) << "kept blocks listed without a selection";
  // With a selection the kept ones too; their first bytes, cut inside a
  // character, are the text before it.
  const std::string selecting = JsonFileLine(report, false, true);
  EXPECT_NE(selecting.find(removed + ",\"kept_blocks\":1,\"kept\":[{\"offset\":30,"),
            std::string::npos)
      << selecting;
  EXPECT_NE(selecting.find("\"first\":{\"text\":\"<script>" + std::string(56, 'k') + "\"}"),
            std::string::npos)
      << selecting;
  // The byte 0xFF makes the head invalid as UTF-8, so "first" changes from text to base64, by the
  // same rule as for paths. Its 18 bytes fill six groups exactly and need no padding.
  report.outcome.blocks = {Span(0, 18, "<script>\xff</script>", false)};
  EXPECT_NE(JsonFileLine(report, false, false).find("\"first\":{\"bytes\":\"PHNjcmlwdD7/PC9zY3JpcHQ+\"}"),
            std::string::npos);
}

TEST(JsonReport, SummarySaysWhatTheFilesSay) {
  Tally tally;
  tally.converted = 2;
  tally.blocks_kept = 3;
  // A dry run renames the key "converted" to "would_convert", and the last argument adds
  // "kept_blocks".
  EXPECT_EQ(JsonSummaryLine(tally, true, true),
            "{\"type\":\"summary\",\"dry_run\":true,\"interrupted\":false,\"would_convert\":2,"
            "\"unchanged\":0,\"skipped\":0,\"passed_over\":0,\"blocks\":0,\"bytes\":0,"
            "\"kept_blocks\":3,\"not_converted\":0}\n");
  tally.interrupted = true;
  tally.not_converted = 7;
  // Without a selection "kept_blocks" is absent although the tally still holds 3. The brace after
  // the 7 below pins "not_converted" as the last key.
  const std::string interrupted = JsonSummaryLine(tally, false, false);
  EXPECT_NE(interrupted.find("\"interrupted\":true,\"converted\":2,"), std::string::npos);
  EXPECT_NE(interrupted.find("\"not_converted\":7}"), std::string::npos);
}

TEST(ReasonCodes, EveryReasonHasACodeOfItsOwn) {
  std::set<std::string> codes;
  // Walks the enum by number, so it relies on the reasons having consecutive values with
  // kBackupFailed last. A reason added after it is not reached until both this bound and the count
  // below name the new last one.
  for (int reason = static_cast<int>(SkipReason::kMissing);
       reason <= static_cast<int>(SkipReason::kBackupFailed); ++reason) {
    const char* code = SkipReasonCode(static_cast<SkipReason>(reason));
    // Stops the test on null, because building a std::string from a null pointer in the insert
    // below is undefined.
    ASSERT_NE(code, nullptr) << reason;
    EXPECT_STRNE(code, "skipped") << "reason " << reason << " has no code";
    codes.insert(code);
  }
  // With values running from 1, the last one equals the number of reasons. Two reasons sharing a
  // code would leave the set one short.
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(SkipReason::kBackupFailed));
  EXPECT_EQ(SkipReasonCode(SkipReason::kNone), nullptr);
  EXPECT_STREQ(SkipReasonCode(SkipReason::kReadOnly), "read_only");
  EXPECT_STREQ(SkipReasonCode(SkipReason::kChangedMeanwhile), "changed_meanwhile");
  // Passed-over reasons by their words, whichever copy of them.
  EXPECT_STREQ(PassedOverCode(std::string(kEarlierOutputReason).c_str()), "earlier_output");
  EXPECT_STREQ(PassedOverCode(kLinkToFileReason), "link_to_file");
  // Unknown words get the general code instead of null, so an entry passed over still has a code.
  EXPECT_STREQ(PassedOverCode("words without a code"), "passed_over");
}

}  // namespace
}  // namespace pagewash::cli
