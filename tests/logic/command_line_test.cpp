// Option values and the exits of the command line, in process on the
// simulated platform (the real binary is checked by the Linux suite).
#include <gtest/gtest.h>

#include "control/command_line.h"
#include "control/settings.h"
#include "tests/logic/program_state.h"

namespace {

struct ValueCase {
  const char* text;
  DWORD value;
};

class OptionValueTest : public ::testing::TestWithParam<ValueCase> {};

// Each word is widened with Wide before conversion, and a failing case prints the text it came
// from.
TEST_P(OptionValueTest, ConvertsLikeTheCLibrary) {
  EXPECT_EQ(ConvertOptionValue(Wide(GetParam().text).c_str()), GetParam().value) << GetParam().text;
}

// "0x" is taken in either case, leading blanks and a plus sign are skipped, and reading stops at
// the first character that is not a digit ("12abc" gives 12, "5 6" gives 5). "08" gives 8, so a
// leading zero does not mean octal. Negatives wrap modulo 2^32 ("-1" gives 0xFFFFFFFF), and values
// past 32 bits give 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Values, OptionValueTest,
    ::testing::Values(ValueCase{"10", 10}, ValueCase{"0x1e", 30}, ValueCase{"0X1E", 30},
                      ValueCase{"abc", 0}, ValueCase{"7x", 7}, ValueCase{"", 0},
                      ValueCase{"  42", 42}, ValueCase{"\t+8", 8}, ValueCase{"-1", 0xFFFFFFFFu},
                      ValueCase{"-2", 0xFFFFFFFEu}, ValueCase{"4294967295", 0xFFFFFFFFu},
                      ValueCase{"4294967296", 0xFFFFFFFFu},
                      ValueCase{"99999999999999999999999", 0xFFFFFFFFu},
                      ValueCase{"-4294967296", 0xFFFFFFFFu}, ValueCase{"12abc", 12},
                      ValueCase{"0x", 0}, ValueCase{"0xg", 0}, ValueCase{"1x", 1},
                      ValueCase{"fx", 15}, ValueCase{"0xFFFFFFFF", 0xFFFFFFFFu},
                      ValueCase{"0x100000000", 0xFFFFFFFFu}, ValueCase{"-", 0},
                      ValueCase{" -0x10", 0}, ValueCase{"08", 8}, ValueCase{"5 6", 5}));

// Each run stages the program as PID 100 under parent 50 and queues key 0x1B before RunProgram.
// Options match in any case, so "-CT 10" and "-ct 2" set the same CheckTimer and the later one
// wins. -Dn's "0x1e" becomes 30.
TEST(CommandLine, OptionsSetTheSettingsAndLaterOnesWin) {
  ResetProgramState();
  sim::SetSelf(100, 50);
  sim::PushKey(0x1B);
  EXPECT_EQ(RunProgram({"-CT", "10", "-Dn", "0x1e", "-dt", "3", "-ct", "2"}), 0u);
  EXPECT_EQ(CheckTimer, 2u);
  EXPECT_EQ(DumpNumber, 30u);
  EXPECT_EQ(DumpTimer, 3u);
  EXPECT_FALSE(blDebug);
}

// -ct takes "-d" as its value, so debug mode stays off and CheckTimer becomes 0, as "-d" converts
// to 0.
TEST(CommandLine, ValueOptionTakesTheNextWordWhateverItIs) {
  ResetProgramState();
  sim::SetSelf(100, 50);
  sim::PushKey(0x1B);
  EXPECT_EQ(RunProgram({"-ct", "-d"}), 0u);
  EXPECT_EQ(CheckTimer, 0u);
  EXPECT_FALSE(blDebug);
}

// Without -ct, CheckTimer stays 1. After -ct, "-ev" is consumed as the value (converting to 0), so
// events stay off.
TEST(CommandLine, EventOptionIsReadInTheFirstPassLikeDebug) {
  struct Case {
    std::vector<std::string> words;
    BOOL events;
    DWORD checkTimer;
  } cases[] = {
      {{}, FALSE, 1},
      {{"-ev"}, TRUE, 1},
      {{"-EV", "-ct", "3"}, TRUE, 3},
      {{"-ct", "-ev"}, FALSE, 0},  // taken as the value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ResetProgramState();
    sim::SetSelf(100, 50);
    sim::PushKey(0x1B);
    EXPECT_EQ(RunProgram(c.words), 0u);
    EXPECT_EQ(blEvents, c.events);
    EXPECT_EQ(CheckTimer, c.checkTimer);
  }
  // "/?" still returns 255 with -ev before it, and it prints neither an unknown-parameter line nor
  // any mention of -EV.
  ResetProgramState();
  EXPECT_EQ(RunProgram({"-ev", "/?"}), 255u);
  EXPECT_EQ(sim::Output().find("Unknown parameter"), std::string::npos);
  EXPECT_EQ(sim::Output().find("-EV"), std::string::npos) << "the usage text stays as it is";
  ResetProgramState();
}

// Every word after the first "--" that is not an option value goes to the command unchanged, later
// "--" and "/?" included.
TEST(CommandLine, DoubleDashEndsTheOptionsAndTheRestIsTheCommand) {
  struct Case {
    std::vector<std::string> words;
    unsigned code;                     // 255: refused with the usage text
    std::vector<std::string> command;  // as the command got it
    BOOL debug;
  } cases[] = {
      {{"--", "make", "-d"}, 0, {"make", "-d"}, FALSE},
      {{"-d", "--", "make", "--", "/?"}, 0, {"make", "--", "/?"}, TRUE},
      {{"-ct", "--", "make"}, 255, {}, FALSE},  // "--" is -ct's value; make is unknown
      {{"--"}, 255, {}, FALSE},
      {{"-ev", "--"}, 255, {}, FALSE},
      {{"-x", "--", "make"}, 255, {}, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ResetProgramState();
    sim::SetSelf(100, 50);
    // The staged command is PID 300. The sleep hook ends it with code 0 so the run can finish.
    sim::StageCommand(300, "make.exe");
    sim::OnSleep([] {
      if (sim::IsAlive(300)) sim::EndProcess(300, 0);
    });
    sim::PushKey(' ');  // for a debug run's final key wait
    EXPECT_EQ(RunProgram(c.words), c.code);
    // The hook is cleared before the next case stages its own.
    sim::OnSleep(nullptr);
    EXPECT_EQ(sim::CommandWords(), c.command);
    if (c.code == 0) {
      EXPECT_EQ(blDebug, c.debug);
    }
    // The message appears exactly when the last word is "--". In {"-ct", "--", "make"} it does
    // not, because that "--" is -ct's value.
    const bool saysNoCommand = sim::Output().find("No command after --\n") != std::string::npos;
    EXPECT_EQ(saysNoCommand, c.words.back() == "--");
  }
  ResetProgramState();
}

// With -d read first, the refusal waits for a key: the hook queues a space at the third sleep, so
// exactly three sleeps pass. With -x first, the refusal comes before -d is read, so no sleep
// happens.
TEST(CommandLine, DebugRefusalWaitsForAKeyOnlyWhenDebugWasReadFirst) {
  ResetProgramState();
  sim::OnSleep([] {
    if (sim::SleepCount() == 3) sim::PushKey(' ');
  });
  EXPECT_EQ(RunProgram({"-d", "-x"}), 255u);
  EXPECT_EQ(sim::SleepCount(), 3);
  sim::OnSleep(nullptr);

  ResetProgramState();
  EXPECT_EQ(RunProgram({"-x", "-d"}), 255u);
  EXPECT_EQ(sim::SleepCount(), 0);
  EXPECT_NE(sim::Output().find("Unknown parameter: -x\n"), std::string::npos);
}

}  // namespace
