// The run's record in JSON Lines: what each record's line says of the
// process, its words and its end, and how text that JSON or UTF-8 cannot
// hold as it is gets written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/settings.h"
#include "presentation/record_json.h"
#include "tests/logic/program_state.h"
#include "tracking/event_capture.h"
#include "tracking/tree_scan.h"

namespace {

constexpr DWORD Shell = 50;
constexpr DWORD Self = 100;
// Created is a file time in 100-nanosecond ticks, so Created + 12345678 is 1.2345678 s later and
// is written as 03:00:01.234567, cut to whole microseconds.
const std::uint64_t Created = sim::FileTimeOf(2026, 1, 2, 3, 0, 0);

// Splits at each newline and drops the newline, so text that ends in one gives no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Gives the whole quoted JSON string for a UTF-16 text, as AppendJsonString appends it.
std::string Json(const std::u16string& text) {
  std::string out;
  AppendJsonString(out, text.data(), text.size());
  return out;
}

// Every test starts with a shell (PID 50, parent 1) and the program itself as its child (PID 100).
// Every test must end with all waiter threads idle and no handle misused.
class RecordJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    sim::AddProcess(Shell, 1, "cmd.exe", "C:\\Windows\\System32\\cmd.exe", Created);
    sim::SetSelf(Self, Shell);
  }
  void TearDown() override {
    ASSERT_TRUE(sim::WaitForThreadsIdle());
    EXPECT_EQ(sim::HandleMisuseCount(), 0) << ::testing::PrintToString(sim::MisuseReports());
  }

  static std::vector<std::string> Build() {
    // SYSTEMTIME's third field is the day of the week, which the timestamps leave out: {2026, 1,
    // 5, 2, 3, ...} is 2026-01-02 03:00.
    tProgramStart = SYSTEMTIME{2026, 1, 5, 2, 3, 0, 0, 0};
    std::string out;
    SYSTEMTIME now{2026, 1, 5, 2, 3, 4, 5, 678};
    // The run line comes first, then one line per record, each ending in a newline.
    BuildRecordJson(out, tProgramStart, now);
    EXPECT_EQ(out.back(), '\n');
    return Lines(out);
  }
};

TEST_F(RecordJsonTest, EachRecordCarriesItsWordsAndHowItEnded) {
  sim::AddProcess(200, Shell, "gcc", "/usr/bin/gcc", Created + 12345678);
  sim::SetCommandLine(200,
                      {"gcc", "-c", "broken file.c", "-DQ=\"q\"\\", "tab\tnl\ncr\r", "\x1b[31mred",
                       "</script>", "", "na\xc3\xafve \xe2\x82\xac \xf0\x9f\x99\x82"});
  sim::AddProcess(201, Shell, "sleep", "/usr/bin/sleep", Created + 1);
  sim::SetCommandLine(201, {"sleep", "60"});
  // Record 3 can never be opened, so its line has no words, no end and an "unknown" ending.
  sim::AddProcess(202, Shell, "secret", "/usr/bin/secret", Created + 2);
  sim::SetOpenable(202, false);
  sim::AddProcess(203, Shell, "long", "/usr/bin/long", Created + 3);
  // The third argument marks the command line as cut short, which shows as "args_cut":true.
  sim::SetCommandLine(203, {"long", "x"}, true);
  ASSERT_EQ(GetProcessList(Shell), 1);
  // The program itself and the four processes under the shell.
  ASSERT_EQ(RecordCount, 5u);

  // The processor times 30 and 40 are 100-nanosecond ticks, so they are written as kernel_us 3 and
  // user_us 4.
  sim::EndProcess(200, 1, Created + 22345678, 30, 40);
  sim::SetEndSignal(201, 9);
  // An exit code of 128 + 9 = 137 with end signal 9 is written as a "signal" ending named SIGKILL,
  // not as a plain exit.
  sim::EndProcess(201, 128 + 9, Created + 50000000);
  // Records 1 and 2 hold PIDs 200 and 201, in the order the scan met them.
  ASSERT_TRUE(WaitForRecordEnded(1));
  ASSERT_TRUE(WaitForRecordEnded(2));

  const std::vector<std::string> lines = Build();
  ASSERT_EQ(lines.size(), 1u + RecordCount);
  EXPECT_EQ(lines[0].rfind("{\"type\":\"run\",\"version\":\"", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("\"start\":\"2026-01-02T03:00:00.000000Z\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"end\":\"2026-01-02T03:04:05.678000Z\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"options\":{\"ct\":1,\"dt\":5,\"dn\":20,\"d\":false,\"ev\":false,"
                          "\"command\":null},\"capture\":{\"requested\":false,\"running\":false,"
                          "\"note\":null}}"),
            std::string::npos)
      << lines[0];

  // Tolvane itself, listed first, whose words the world does not give.
  EXPECT_NE(lines[1].find("\"pid\":100,\"ppid\":50,\"name\":\"Tolvane.exe\""), std::string::npos);
  EXPECT_NE(lines[1].find("\"args\":null,\"args_cut\":false"), std::string::npos);
  EXPECT_NE(lines[1].find("\"exit_code\":null,\"ending\":\"running\""), std::string::npos);

  // Quotes, backslashes and control characters are escaped, "</script>" and the empty word stay as
  // they are, and non-ASCII UTF-8 passes through unchanged.
  EXPECT_EQ(lines[2],
            "{\"type\":\"process\",\"no\":2,\"pid\":200,\"ppid\":50,\"name\":\"gcc\","
            "\"path\":\"/usr/bin/gcc\",\"args\":[\"gcc\",\"-c\",\"broken file.c\","
            "\"-DQ=\\\"q\\\"\\\\\",\"tab\\tnl\\ncr\\r\",\"\\u001b[31mred\",\"</script>\",\"\","
            "\"na\xc3\xafve \xe2\x82\xac \xf0\x9f\x99\x82\"],\"args_cut\":false,\"children\":0,"
            "\"start\":\"2026-01-02T03:00:01.234567Z\",\"end\":\"2026-01-02T03:00:02.234567Z\","
            "\"exit_code\":1,\"ending\":\"exit\",\"signal\":null,\"signal_name\":null,"
            "\"lost_close\":false,\"kernel_us\":3,\"user_us\":4}");
  EXPECT_NE(lines[3].find("\"args\":[\"sleep\",\"60\"]"), std::string::npos);
  EXPECT_NE(lines[3].find("\"exit_code\":137,\"ending\":\"signal\",\"signal\":9,"
                          "\"signal_name\":\"SIGKILL\""),
            std::string::npos)
      << lines[3];
  EXPECT_NE(lines[4].find("\"args\":null"), std::string::npos) << "never opened";
  EXPECT_NE(lines[4].find("\"end\":null,\"exit_code\":null,\"ending\":\"unknown\""),
            std::string::npos)
      << lines[4];
  EXPECT_NE(lines[5].find("\"args\":[\"long\",\"x\"],\"args_cut\":true"), std::string::npos);
}

TEST_F(RecordJsonTest, AWordReadLaterIsTakenWhileTheProcessRuns) {
  sim::AddProcess(200, Shell, "make", "/usr/bin/make", Created + 1);
  ASSERT_EQ(GetProcessList(Shell), 1);
  // These words are set only after the first scan, so the second scan must read them while the
  // process still runs.
  sim::SetCommandLine(200, {"make", "-j2"});
  ASSERT_EQ(GetProcessList(Shell), 1);
  EXPECT_NE(Build()[2].find("\"args\":[\"make\",\"-j2\"]"), std::string::npos);
  // Ends the process so its waiter finishes before TearDown checks that the threads are idle.
  sim::EndProcess(200, 0);
}

TEST_F(RecordJsonTest, ACapturedProcessCarriesTheWordsItsReportBrought) {
  ResetProgramState();
  sim::AddProcess(Shell, 1, "cmd.exe", "C:\\Windows\\System32\\cmd.exe", Created);
  sim::SetSelf(Self, Shell);
  blEvents = TRUE;
  // The test expects nullptr when the capture starts.
  ASSERT_EQ(StartEventCapture(Shell), nullptr);
  sim::AddProcess(300, Shell, "cc1", "/usr/lib/cc1", Created + 5);
  sim::SetCommandLine(300, {"cc1", "-quiet", "broken.c"});
  sim::EndProcess(300, 1);
  // An end report with no start report before it still makes a record, together with its words and
  // exit code.
  sim::CaptureEnd(300);  // too short for a start report
  TakeCapturedProcesses();
  const std::vector<std::string> lines = Build();
  // No scan runs here, so the program itself is not recorded: the run line and one record.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"args\":[\"cc1\",\"-quiet\",\"broken.c\"]"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("\"exit_code\":1,\"ending\":\"exit\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"ev\":true"), std::string::npos);
  EXPECT_NE(lines[0].find("\"capture\":{\"requested\":true,\"running\":true,\"note\":null}"),
            std::string::npos);
}

TEST(RecordJsonText, EveryUnitIsKeptAsValidUtf8OrAnEscape) {
  struct Case {
    std::u16string text;
    std::string json;
  } cases[] = {
      {u"plain, with spaces", "\"plain, with spaces\""},
      {u"\"\\", "\"\\\"\\\\\""},
      {u"\t\n\r\x1b\x7f\x01", "\"\\t\\n\\r\\u001b\\u007f\\u0001\""},
      {u"\x85\xe9\x20ac", "\"\xc2\x85\xc3\xa9\xe2\x82\xac\""},
      {u"\xd83d\xde42", "\"\xf0\x9f\x99\x82\""},
      // A byte outside UTF-8 on Linux, and unpaired surrogates on Windows.
      {u"a\xdc80z\xdcff", "\"a\\udc80z\\udcff\""},
      {u"\xd800x\xdfff", "\"\\ud800x\\udfff\""},
      {u"</script>", "\"</script>\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.text), c.json);
}

}  // namespace
