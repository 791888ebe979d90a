// The page in a real browser: headless Chromium loads the report of a real
// run and of a run with a thousand records; the test reads the DOM the page's
// script built (one bar per record, the failures listed, no script error)
// and keeps a screenshot in the build folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "report/outputs.h"
#include "report/run_log.h"
#include "report/run_record.h"
#include "tests/packaging/command.h"
#include "tests/report/report_logs.h"

namespace {

const std::string Artifacts = TOLVANE_BUILD_DIR "/tests/report";

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

class ReportPageInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    browser = RunCommand("command -v chromium").output;
    if (!browser.empty() && browser.back() == '\n') browser.pop_back();
  }
  void SetUp() override {
    // scripts/test installs it; a run without it must not pass unseen.
    ASSERT_FALSE(browser.empty()) << "chromium is not installed (apt-get install chromium)";
    RunCommand("mkdir -p '" + Artifacts + "'");
  }

  // The browser on a page, each run with a new empty profile and a bound on
  // its time; what it printed on standard error is kept in errors.
  CommandResult Browse(const std::string& page, const std::string& mode) {
    const std::string profileDir = RunCommand("mktemp -d").output;
    const std::string dir = profileDir.substr(0, profileDir.size() - 1);
    const CommandResult run =
        RunCommand("timeout -k 5 60 '" + browser +
                   "' --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                   "--disable-background-networking --disable-component-update --disable-sync "
                   "--enable-logging=stderr --v=0 --window-size=1280,900 --user-data-dir='" +
                   dir + "' " + mode + " 'file://" + page + "' 2>'" + dir + ".stderr'");
    errors = ReadFile(dir + ".stderr");
    RunCommand("rm -rf '" + dir + "' '" + dir + ".stderr'");
    return run;
  }

  std::string WritePage(const std::string& log, const std::string& name) {
    const std::string path = Artifacts + "/" + name;
    std::ofstream(path, std::ios::binary)
        << HtmlReport(ReadRunLog(log, EncodingChoice::Guess), name);
    return path;
  }

  // A copy of the page with a script that runs once the page's own has drawn.
  static std::string CopyWithScript(const std::string& page, const std::string& script) {
    std::string text = ReadFile(page);
    text.insert(text.rfind("</body>"), "<script>" + script + "</script>");
    const std::string copy = page + ".scripted.html";
    std::ofstream(copy, std::ios::binary) << text;
    return copy;
  }

  // What a page's script leaves behind when it has drawn without an error.
  void ExpectDrawn(const std::string& dom, std::size_t records, std::size_t failures) {
    EXPECT_EQ(Count(dom, "class=\"bar "), records);
    EXPECT_NE(dom.find("data-bars=\"" + std::to_string(records) + "\""), std::string::npos);
    EXPECT_EQ(Count(dom, "<li class=\"failure "), failures);
    const std::size_t body = dom.find("<body");
    ASSERT_NE(body, std::string::npos);
    const std::string bodyTag = dom.substr(body, dom.find('>', body) - body);
    EXPECT_EQ(bodyTag.find("data-error"), std::string::npos) << bodyTag;
    EXPECT_EQ(errors.find("CONSOLE"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Uncaught"), std::string::npos) << errors;
    const std::size_t drawn = bodyTag.find("data-drawn-ms=\"");
    if (drawn != std::string::npos)
      RecordProperty("drawn_ms",
                     bodyTag.substr(drawn + 15, bodyTag.find('"', drawn + 15) - drawn - 15));
  }

  static std::string browser;
  std::string errors;
};

std::string ReportPageInBrowser::browser;

TEST_F(ReportPageInBrowser, ARealRunShowsOneBarPerRecordAndItsFailures) {
  const std::string page = WritePage(LogFixture("linux-example.log"), "linux-example.html");
  // A copy that clicks the row of the worker killed by SIGTERM once drawn.
  const std::string clicked =
      CopyWithScript(page,
                     "document.getElementById('r5').dispatchEvent(new MouseEvent('click', "
                     "{bubbles: true, clientX: 600, clientY: 300}));");
  const CommandResult dom = Browse(clicked, "--dump-dom");
  ASSERT_EQ(dom.status, 0) << errors;
  ExpectDrawn(dom.output, 8, 3);
  // Children under their parent: the sleeps of the three sh workers.
  EXPECT_EQ(Count(dom.output, "<span class=\"tree\">"), 3u);
  // The click shows the record's details, its exit code both ways.
  const std::size_t tip = dom.output.find("<div id=\"tip\"");
  ASSERT_NE(tip, std::string::npos);
  const std::string details = dom.output.substr(tip, dom.output.find("</div>", tip) - tip);
  EXPECT_NE(details.find("<td>143 (0x0000008F)</td>"), std::string::npos) << details;
  EXPECT_NE(details.find("<td>killed by signal 15 (SIGTERM)</td>"), std::string::npos) << details;
  EXPECT_NE(details.find("<td>/usr/bin/dash</td>"), std::string::npos) << details;

  const std::string screenshot = Artifacts + "/linux-example.png";
  std::remove(screenshot.c_str());
  const CommandResult shot = Browse(page, "--screenshot='" + screenshot + "'");
  EXPECT_EQ(shot.status, 0) << errors;
  EXPECT_GT(ReadFile(screenshot).size(), 10000u) << "no screenshot in " << screenshot;
}

TEST_F(ReportPageInBrowser, AThousandRecordsAllDrawnWithTheAxisKeptInView) {
  // Ten trees of a shell with 99 children each, a tenth of them failing.
  std::string log = TestHeader;
  int no = 0;
  for (int tree = 0; tree < 10; ++tree) {
    const std::uint32_t shell = 1000 + tree;
    log += RecordLine({++no, 1, shell, "Close", 0, At(tree), At(tree + 20), "/bin/sh"});
    for (int child = 0; child < 99; ++child)
      log += RecordLine({++no, shell, static_cast<std::uint32_t>(5000 + no), "Close",
                         child % 10 == 0 ? 1u : 0u, At(tree + child * 0.1),
                         At(tree + child * 0.1 + 0.5),
                         "/usr/bin/cc1plus <&> \"" + std::to_string(no) + "\""});
  }
  log += '\0';
  const std::string page = WritePage(log, "thousand.html");
  // A copy that scrolls far down once drawn and notes where the axis is.
  const std::string scrolled = CopyWithScript(
      page,
      "window.scrollTo(0, 6000); document.body.setAttribute('data-axis-top', "
      "Math.round(document.getElementById('axis').getBoundingClientRect().top) + '/' + "
      "Math.round(window.scrollY));");
  const CommandResult dom = Browse(scrolled, "--dump-dom");
  ASSERT_EQ(dom.status, 0) << errors;
  ExpectDrawn(dom.output, 1000, 100);
  // Scrolled 6000 pixels down, the time axis is still at the top of the view.
  EXPECT_NE(dom.output.find("data-axis-top=\"0/6000\""), std::string::npos)
      << dom.output.substr(dom.output.find("<body"), 200);
}

// Command lines from the record beside the log, with </script>, quotes,
// controls and bytes that are not UTF-8 among their words: the page draws,
// the failures name their command lines, and a row's details show its own.
TEST_F(ReportPageInBrowser, CommandLinesShowInTheFailuresAndARowsDetails) {
  RunLog log = ReadRunLog(LogFixture("linux-commands.log"), EncodingChoice::Guess);
  ReadRunRecord(LogFixture("linux-commands.jsonl"), log);
  const std::string page = Artifacts + "/linux-commands.html";
  std::ofstream(page, std::ios::binary) << HtmlReport(log, "linux-commands.html");
  const std::string clicked =
      CopyWithScript(page,
                     "document.getElementById('r3').dispatchEvent(new MouseEvent('click', "
                     "{bubbles: true, clientX: 600, clientY: 300}));");
  const CommandResult dom = Browse(clicked, "--dump-dom");
  ASSERT_EQ(dom.status, 0) << errors;
  ExpectDrawn(dom.output, 9, 5);
  // The four failures with a command line have it as text, no word of it
  // made markup.
  EXPECT_EQ(Count(dom.output, "<code class=\"command\">"), 4u);
  EXPECT_NE(dom.output.find("<code class=\"command\">gcc -c broken.c</code>"), std::string::npos);
  const std::size_t tip = dom.output.find("<div id=\"tip\"");
  ASSERT_NE(tip, std::string::npos);
  const std::string details = dom.output.substr(tip, dom.output.find("</div>", tip) - tip);
  EXPECT_NE(details.find("<td>Command</td><td>printf 'a b' 'it'\\''s \"q\"' x,y $'tab\\there' "
                         "$'line1\\nline2' $'\\e[31mred' "
                         "'&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;' ''</td>"),
            std::string::npos)
      << details;
  const std::string screenshot = Artifacts + "/linux-commands.png";
  std::remove(screenshot.c_str());
  const CommandResult shot = Browse(page, "--screenshot='" + screenshot + "'");
  EXPECT_EQ(shot.status, 0) << errors;
  EXPECT_GT(ReadFile(screenshot).size(), 10000u) << "no screenshot in " << screenshot;
}

}  // namespace
