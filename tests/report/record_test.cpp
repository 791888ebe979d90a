// The record beside a log (Tolvane<n>.jsonl): its strict JSON reader, the
// command lines it gives each output, and records that do not match their
// log. The fixture holds words with what each output treats specially.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "report/command_text.h"
#include "report/html_page.h"
#include "report/json_line.h"
#include "report/outputs.h"
#include "report/run_log.h"
#include "report/run_record.h"
#include "tests/packaging/csv_text.h"
#include "tests/report/json_value.h"
#include "tests/report/report_logs.h"

namespace {

// Joins the problems into one newline-separated string, so a whole list compares as one value and
// prints in a failure message.
std::string ProblemsOf(const std::vector<LogProblem>& problems) {
  std::string all;
  for (const LogProblem& problem : problems) all += ProblemText(problem) + "\n";
  return all;
}

// ReadRunRecord fills in the RunLog that was already read, matching the record against its
// records. The log must therefore be read first, with its encoding guessed.
RunLog WithRecord(const std::string& log, const std::string& record) {
  RunLog read = ReadRunLog(log, EncodingChoice::Guess);
  ReadRunRecord(record, read);
  return read;
}

// Shown text must be harmless anywhere: valid UTF-8, no control character.
void ExpectHarmless(const std::string& text) {
  // Bytes of 0x80 and above pass the control check below, so that check relies on this UTF-8 check
  // for them.
  EXPECT_TRUE(IsValidUtf8(text)) << text;
  // The cast matters where char is signed: without it, every byte of 0x80 and above would compare
  // below 0x20.
  const auto raw = std::find_if(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  EXPECT_EQ(raw, text.end()) << text;
}

TEST(RecordJson, ReadsJsonStrictlyAndKeepsLoneSurrogates) {
  const struct {
    const char* what;
    std::string line;
    bool reads;
    std::string word;  // the text of args[0], when it reads
  } cases[] = {
      {"plain words", R"({"args":["a b"]})", true, "a b"},
      {"every escape", R"({"args":["\"\\\/\b\f\n\r\t\u0041\u00e9"]})", true,
       "\"\\/\b\f\n\r\tA\xC3\xA9"},
      {"a pair of surrogates", R"({"args":["\ud83d\ude00"]})", true, "\xF0\x9F\x98\x80"},
      {"a surrogateescape'd byte", R"({"args":["\udcff"]})", true, "\xED\xB3\xBF"},
      {"a lone high surrogate before a letter", R"({"args":["\ud800\u0041"]})", true,
       "\xED\xA0\x80"
       "A"},
      {"two high surrogates", R"({"args":["\ud800\ud801"]})", true, "\xED\xA0\x80\xED\xA0\x81"},
      {"UTF-8 as it is", "{\"args\":[\"\xE2\x82\xAC\"]}", true, "\xE2\x82\xAC"},
      {"numbers JSON allows", R"({"args":["x"],"n":[0,-1,1.5e3,2E-2]})", true, "x"},
      {"spaces around", " {\"args\" : [ \"x\" ] }\t", true, "x"},
      {"a trailing comma", R"({"args":["x",]})", false, ""},
      {"a key twice", R"({"args":["x"],"args":["y"]})", false, ""},
      {"a raw tab in a string", "{\"args\":[\"a\tb\"]}", false, ""},
      {"a byte that is not UTF-8", "{\"args\":[\"caf\xE9\"]}", false, ""},
      {"an encoded surrogate", "{\"args\":[\"\xED\xA0\x80\"]}", false, ""},
      {"a bad escape", R"({"args":["\x41"]})", false, ""},
      {"a short \\u escape", R"({"args":["\u12"]})", false, ""},
      {"a leading zero", R"({"args":["x"],"n":01})", false, ""},
      {"a bare dot", R"({"args":["x"],"n":1.})", false, ""},
      {"a single quote", R"({'args':['x']})", false, ""},
      {"text after the value", R"({"args":["x"]} x)", false, ""},
      {"two values", R"({"args":["x"]}{})", false, ""},
      {"cut short", R"({"args":["x")", false, ""},
      {"an empty line", "", false, ""},
      {"nested too deep", std::string(100, '[') + std::string(100, ']'), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JsonItem value;
    std::string why;
    // ReadJsonLine returns whether the line is one JSON value. On failure, why must name the byte
    // where reading stopped.
    ASSERT_EQ(ReadJsonLine(c.line, value, why), c.reads) << why;
    if (!c.reads) {
      EXPECT_NE(why.find(" at byte "), std::string::npos) << why;
      continue;
    }
    // MemberOf gives a pointer, null when the object has no such key.
    const JsonItem* args = MemberOf(value, "args");
    ASSERT_NE(args, nullptr);
    ASSERT_EQ(args->items.size(), 1u);
    EXPECT_EQ(args->items[0].text, c.word);
  }
}

TEST(RecordCommandLine, EachWordReadsUnambiguouslyAndHarmlessly) {
  const struct {
    const char* what;
    std::vector<std::string> words;
    bool cut;
    LogPlatform platform;
    std::string shown;
  } cases[] = {
      {"plain words",
       {"gcc", "-c", "broken.c", "-DX=1", "a,b", "@f", "%p"},
       false,
       LogPlatform::Linux,
       "gcc -c broken.c -DX=1 a,b @f %p"},
      {"a space, quotes and an empty word",
       {"sh", "-c", "echo \"hi\"; it's", ""},
       false,
       LogPlatform::Linux,
       "sh -c 'echo \"hi\"; it'\\''s' ''"},
      {"characters a shell reads",
       {"$HOME", "a*", "b|c", "`x`", "~", "#"},
       false,
       LogPlatform::Linux,
       "'$HOME' 'a*' 'b|c' '`x`' '~' '#'"},
      {"</script> and markup",
       {"</script><b>&amp;"},
       false,
       LogPlatform::Linux,
       "'</script><b>&amp;'"},
      {"text beyond ASCII",
       {"caf\xC3\xA9", "\xE2\x82\xAC"},
       false,
       LogPlatform::Linux,
       "caf\xC3\xA9 \xE2\x82\xAC"},
      {"controls",
       {"a\nb", "\tx", "\x1b[2J", "\r\a\x7f", "q'\\"},
       false,
       LogPlatform::Linux,
       "$'a\\nb' $'\\tx' $'\\e[2J' $'\\r\\x07\\x7f' 'q'\\''\\'"},
      {"a control with a quote and a backslash",
       {"'\n\\"},
       false,
       LogPlatform::Linux,
       "$'\\'\\n\\\\'"},
      {"invisible characters",
       {"a\xE2\x80\xA8z", "\xC2\x85",
        "\xE2\x80\xAE"
        "evil"},
       false,
       LogPlatform::Linux,
       "$'a\\u2028z' $'\\u0085' $'\\u202eevil'"},
      {"bytes kept as \\udcXX on Linux",
       {"caf\xED\xB3\xA9.c", "\xED\xB3\xBF"},
       false,
       LogPlatform::Linux,
       "$'caf\\xe9.c' $'\\xff'"},
      {"a surrogate that names no byte",
       {"x\xED\xA0\x80", "\xED\xB0\x81"},
       false,
       LogPlatform::Linux,
       "$'x\xEF\xBF\xBD' $'\xEF\xBF\xBD'"},
      {"a Windows line, quoted as the C runtime splits it",
       {"C:\\Program Files\\app.exe", "/s/c", "build.bat", "a \"b\"", "dir\\", "x y\\", "", "A=1"},
       false,
       LogPlatform::Windows,
       "\"C:\\Program Files\\app.exe\" /s/c build.bat \"a \\\"b\\\"\" dir\\ \"x y\\\\\" \"\" A=1"},
      {"a Windows word with a quote after backslashes",
       {"a\\\"b c"},
       false,
       LogPlatform::Windows,
       "\"a\\\\\\\"b c\""},
      {"a Windows program's word, which takes no escapes",
       {"C:\\a b\\", "c d\\"},
       false,
       LogPlatform::Windows,
       "\"C:\\a b\\\" \"c d\\\\\""},
      {"a Windows word with a control", {"a\tb"}, false, LogPlatform::Windows, "$'a\\tb'"},
      {"an unpaired surrogate from Windows",
       {"a\xED\xB3\xBF"},
       false,
       LogPlatform::Windows,
       "$'a\xEF\xBF\xBD'"},
      {"a program named like an assignment",
       {"A=1", "B=2"},
       false,
       LogPlatform::Linux,
       "'A=1' B=2"},
      {"an empty first word", {"", "x"}, false, LogPlatform::Linux, "'' x"},
      {"a cut line", {"echo", "aaa"}, true, LogPlatform::Linux, "echo aaa \xE2\x80\xA6[cut]"},
      {"no words", {}, false, LogPlatform::Linux, ""},
  };
  // Each line must also be harmless, since it goes into the page, the CSV, the trace and the
  // terminal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = CommandLineText(c.words, c.cut, c.platform);
    EXPECT_EQ(shown, c.shown);
    ExpectHarmless(shown);
  }
}

// What the fixture's record gives each record of its log: the words as
// shown, or nothing (a line that does not parse, no args).
const std::map<int, std::string> FixtureCommands = {
    {1, "sh -c 'gcc -c ok.c && gcc -c broken.c'"},
    {2, "gcc -c broken.c"},
    {3,
     "printf 'a b' 'it'\\''s \"q\"' x,y $'tab\\there' $'line1\\nline2' $'\\e[31mred' "
     "'</script><script>alert(1)</script>' ''"},
    {4, "cat $'caf\\xe9.txt' $'\\xff' $'next\\u2028line' $'c1\\u0085' $'lone\xEF\xBF\xBD'"},
    {5, "echo --flag=value \xE2\x80\xA6[cut]"},
    {6, "sleep 100"},
    {9, "-sh"},
};

// The offset ties this text to the fixture's exact bytes, so any edit to the record file's bad
// line changes it.
const char* const FixtureProblem = "line 8: does not parse: not JSON at byte 102";

TEST(RecordFixture, EachRecordGetsItsCommandLineAndTheBadLineIsNamed) {
  const RunLog log =
      WithRecord(LogFixture("linux-commands.log"), LogFixture("linux-commands.jsonl"));
  // The log itself reads without problems. Only the record beside it has a bad line, and that line
  // is kept in recordProblems, apart from the log's own problems.
  ASSERT_TRUE(log.problems.empty()) << ProblemsOf(log.problems);
  ASSERT_EQ(log.records.size(), 9u);
  EXPECT_EQ(ProblemsOf(log.recordProblems), std::string(FixtureProblem) + "\n");
  for (std::size_t i = 0; i < log.records.size(); ++i) {
    const auto expected = FixtureCommands.find(log.records[i].no);
    SCOPED_TRACE(log.records[i].no);
    // commandLines is parallel to records: index i in one belongs to index i in the other.
    EXPECT_EQ(log.commandLines[i].known, expected != FixtureCommands.end());
    EXPECT_EQ(CommandLineOf(log, i), expected == FixtureCommands.end() ? "" : expected->second);
  }
}

TEST(RecordFixture, ThePageListsEachFailureWithItsCommandLineAndStaysWellFormed) {
  const RunLog log =
      WithRecord(LogFixture("linux-commands.log"), LogFixture("linux-commands.jsonl"));
  // Escape characters from the fixture's words must not reach the page raw, and neither may broken
  // UTF-8.
  const std::string page = HtmlReport(log, "x");
  ExpectHarmless(page.substr(0, 0));
  EXPECT_TRUE(IsValidUtf8(page));
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
  // Which of the failures is which, first of all; a failure whose line did
  // not parse is listed as before.
  for (const std::string& item :
       {std::string("<span class=\"ending\">exit 1</span><code class=\"command\">gcc -c "
                    "broken.c</code>"),
        std::string("<span class=\"ending\">exit 2</span><code class=\"command\">sh -c "
                    "&#39;gcc -c ok.c &amp;&amp; gcc -c broken.c&#39;</code>"),
        std::string("<span class=\"ending\">killed by signal 9 (SIGKILL)</span><code "
                    "class=\"command\">sleep 100</code>"),
        std::string("<span class=\"ending\">exit 3</span><code class=\"command\">cat "
                    "$&#39;caf\\xe9.txt&#39; $&#39;\\xff&#39;"),
        std::string("<li class=\"failure f-non-zero\" data-no=\"7\"><span "
                    "class=\"ending\">exit 1</span><span class=\"code\">")})
    EXPECT_NE(page.find(item), std::string::npos) << item;
  EXPECT_NE(page.find("The record beside the log (.jsonl): " + std::string(FixtureProblem)),
            std::string::npos);
  // The script shows a row's command line in its title and its details; a
  // page without the record keeps the script it always had.
  EXPECT_NE(page.find("label.title = r.path + (r.command"), std::string::npos);
  EXPECT_NE(page.find("['Command', r.command"), std::string::npos);
  EXPECT_EQ(PageScriptFor(false), PageScript);
  // The data element holds no "<", so nothing in it ends the script early:
  // the page has its two scripts' ends and no other.
  const std::string open = "<script type=\"application/json\" id=\"run-data\">";
  // from is just past the opening tag, and to is the first "</script>" after it. That end is the
  // data's own only because the data holds no '<', which the next check confirms.
  const std::size_t from = page.find(open) + open.size();
  const std::size_t to = page.find("</script>", from);
  EXPECT_EQ(page.substr(from, to - from).find('<'), std::string::npos);
  std::size_t ends = 0;
  // Exactly two ends in the whole page: the data element's and the page script's. A third would
  // mean some text closed a script early.
  for (std::size_t at = page.find("</script>"); at != std::string::npos;
       at = page.find("</script>", at + 1))
    ++ends;
  EXPECT_EQ(ends, 2u);
  JsonValue data;
  std::string error;
  ASSERT_TRUE(ParseJson(page.substr(from, to - from), data, error)) << error;
  ASSERT_EQ(data["rows"].items.size(), 9u);
  // A row has the "command" key only when its record's command line is known. Rows without one
  // must not carry an empty command.
  for (const JsonValue& row : data["rows"].items) {
    const auto expected = FixtureCommands.find(static_cast<int>(row["no"].number));
    SCOPED_TRACE(row["no"].number);
    ASSERT_EQ(row.Has("command"), expected != FixtureCommands.end());
    if (row.Has("command")) {
      EXPECT_EQ(row["command"].text, expected->second);
    }
  }
}

TEST(RecordFixture, TheCsvEndsInCommandLineAndTheTraceCarriesIt) {
  const RunLog log =
      WithRecord(LogFixture("linux-commands.log"), LogFixture("linux-commands.jsonl"));
  // The CSV is one header row plus one row per record: 10 rows for the fixture's 9 records.
  const std::string csv = CsvReport(log);
  EXPECT_TRUE(IsValidUtf8(csv));
  std::vector<CsvRow> rows;
  ASSERT_TRUE(ParseCsv(csv, rows)) << csv;
  ASSERT_EQ(rows.size(), 10u) << csv;
  EXPECT_EQ(rows[0].back(), "CommandLine");
  EXPECT_EQ(rows[0][rows[0].size() - 2], "Ending");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i][0]);
    ASSERT_EQ(rows[i].size(), rows[0].size());
    const auto expected = FixtureCommands.find(std::stoi(rows[i][0]));
    // A line that begins with - or = is guarded as the other texts are.
    const std::string text = expected == FixtureCommands.end() ? "" : expected->second;
    EXPECT_EQ(rows[i].back(), text.rfind('-', 0) == 0 ? "'" + text : text);
  }

  JsonValue trace;
  std::string error;
  ASSERT_TRUE(ParseJson(TraceReport(log), trace, error)) << error;
  std::size_t events = 0;
  // Only complete events ("X") stand for records. Metadata events are skipped before counting.
  for (const JsonValue& event : trace["traceEvents"].items) {
    if (event["ph"].text != "X") continue;
    ++events;
    const auto expected = FixtureCommands.find(static_cast<int>(event["args"]["No"].number));
    SCOPED_TRACE(event["args"]["No"].number);
    ASSERT_EQ(event["args"].Has("command"), expected != FixtureCommands.end());
    if (event["args"].Has("command")) {
      EXPECT_EQ(event["args"]["command"].text, expected->second);
    }
  }
  EXPECT_EQ(events, 9u);
}

// A record of another run, or of another save, gives a command line only
// where its No. and PID are the log's.
TEST(RecordMatching, OnlyLinesWhoseNumberAndPidAgreeCount) {
  const std::string record = LogFixture("linux-commands.jsonl");
  // The pattern is exactly 10 characters, so the replacement changes only the first PID of 1001,
  // which is record 2's line.
  std::string otherPid = record;
  otherPid.replace(otherPid.find("\"pid\":1001"), 10, "\"pid\":4242");
  // Cutting at the last line's start leaves the record as an earlier save would have left it,
  // without record 9.
  const std::string lastLineGone = record.substr(0, record.rfind("{\"type\""));
  // Adds a process line for record No. 10, which the log does not have.
  const std::string extraLine =
      record + "{\"type\":\"process\",\"no\":10,\"pid\":1,\"args\":[\"x\"],\"args_cut\":false}\n";
  const struct {
    const char* what;
    std::string log, record;
    std::vector<int> withCommand;  // record numbers
    // The problem text counts the process lines, the log's records, and how many lines have
    // another PID or a number the log lacks.
    std::string problem;           // the whole-record problem, "" for none
  } cases[] = {
      {"the fixture", LogFixture("linux-commands.log"), record, {1, 2, 3, 4, 5, 6, 9}, ""},
      {"another run's log",
       LogFixture("linux-example.log"),
       record,
       {},
       "does not match the log (another run, or another save?): it has 9 process lines and the "
       "log 8 records, 7 with another PID and 1 with a number the log has not"},
      {"one PID another",
       LogFixture("linux-commands.log"),
       otherPid,
       {1, 3, 4, 5, 6, 9},
       "it has 9 process lines and the log 9 records, 1 with another PID and 0 with a number"},
      {"an earlier save",
       LogFixture("linux-commands.log"),
       lastLineGone,
       {1, 2, 3, 4, 5, 6},
       "it has 8 process lines and the log 9 records, 0 with another PID and 0 with a number"},
      {"a record the log has not",
       LogFixture("linux-commands.log"),
       extraLine,
       {1, 2, 3, 4, 5, 6, 9},
       "1 with a number the log has not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunLog log = WithRecord(c.log, c.record);
    std::vector<int> withCommand;
    // A record counts here only if its No. and PID both match a process line.
    for (std::size_t i = 0; i < log.records.size(); ++i)
      if (log.commandLines[i].known) withCommand.push_back(log.records[i].no);
    EXPECT_EQ(withCommand, c.withCommand);
    std::string wholeProblem;
    for (const LogProblem& problem : log.recordProblems)
      if (problem.line == 0) wholeProblem = problem.text;
    if (c.problem.empty()) {
      EXPECT_EQ(wholeProblem, "");
    } else {
      EXPECT_NE(wholeProblem.find(c.problem), std::string::npos) << wholeProblem;
    }
  }
}

TEST(RecordMatching, LinesThatAreNoProcessOfTheLogAreNamedByLine) {
  // Every case but the first two starts with a valid run line, so the problem named is the process
  // line's own.
  const std::string run = "{\"type\":\"run\"}\n";
  const struct {
    const char* what;
    std::string record;
    std::string problems;
  } cases[] = {
      {"an empty record", "", "the record is empty\n"},
      {"no run line", "{\"type\":\"process\",\"no\":1,\"pid\":1000,\"args\":null}\n",
       "line 1: no run line first: not a Tolvane record?\n"},
      {"a line of another kind", run + "{\"type\":\"cpu\"}\n[1]\n",
       "line 2: neither a run nor a process line\nline 3: neither a run nor a process line\n"},
      {"no number", run + "{\"type\":\"process\",\"no\":\"1\",\"pid\":1000,\"args\":null}\n",
       "line 2: no record number (\"no\")\n"},
      {"a number that is no whole number",
       run + "{\"type\":\"process\",\"no\":1.5,\"pid\":1000,\"args\":null}\n",
       "line 2: no record number (\"no\")\n"},
      {"no PID", run + "{\"type\":\"process\",\"no\":1,\"args\":null}\n",
       "line 2: no PID (\"pid\")\n"},
      {"words that are not strings",
       run + "{\"type\":\"process\",\"no\":1,\"pid\":1000,\"args\":[\"sh\",1]}\n",
       "line 2: \"args\" holds something not a word\n"},
      {"no args", run + "{\"type\":\"process\",\"no\":1,\"pid\":1000}\n", "line 2: no \"args\"\n"},
      {"a record twice",
       run + "{\"type\":\"process\",\"no\":1,\"pid\":1000,\"args\":null}\r\n" +
           "{\"type\":\"process\",\"no\":1,\"pid\":1000,\"args\":[\"x\"]}\r\n",
       "line 3: record No. 1 again, first on line 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunLog log = WithRecord(LogFixture("linux-commands.log"), c.record);
    std::string named;
    for (const LogProblem& problem : log.recordProblems)
      if (problem.line != 0 || problem.text == "the record is empty")
        named += ProblemText(problem) + "\n";
    EXPECT_EQ(named, c.problems);
    EXPECT_FALSE(log.commandLines[0].known);
  }
}

TEST(RecordMatching, RecordPathBesideTheLog) {
  // The .log ending becomes .jsonl and the directory is kept, with either kind of separator. Any
  // other ending, a bare ".log" or an empty path gives "".
  EXPECT_EQ(RecordPathBeside("/x/Tolvane3.log"), "/x/Tolvane3.jsonl");
  EXPECT_EQ(RecordPathBeside("C:\\x\\Tolvane0.log"), "C:\\x\\Tolvane0.jsonl");
  EXPECT_EQ(RecordPathBeside("Tolvane0.txt"), "");
  EXPECT_EQ(RecordPathBeside(".log"), "");
  EXPECT_EQ(RecordPathBeside(""), "");
}

}  // namespace
