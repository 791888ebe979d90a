// The stat line's parse: the fields the backend reads, a command name that
// holds spaces and parentheses, and the exit status that only a zombie's
// line is read for.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/linux/proc_files.h"

namespace {

// Fields 3 to 52 of a line as Linux 6 writes it, with state, ppid, utime,
// stime, num_threads, starttime and exit_code set apart.
std::string StatLine(const std::string& name, char state, int exitCode, int lastField = 52) {
  std::string line = "4242 (" + name + ")";
  for (int field = 3; field <= lastField; ++field) {
    line += ' ';
    switch (field) {
      case 3:
        line += state;
        break;
      case 4:
        line += "17";
        break;
      case 14:
        line += "120";
        break;
      case 15:
        line += "30";
        break;
      case 20:
        line += "3";
        break;
      case 22:
        line += "987654";
        break;
      case 52:
        line += std::to_string(exitCode);
        break;
      default:
        line += "0";
        break;
    }
  }
  return line + "\n";
}

TEST(ProcStat, ReadsTheFieldsAndAZombiesExitStatus) {
  const struct {
    const char* what;
    std::string line;
    char state;
    int exitStatus;
  } cases[] = {
      {"running", StatLine("worker", 'S', 0), 'S', -1},
      {"zombie, exit 7", StatLine("worker", 'Z', 7 << 8), 'Z', 7 << 8},
      {"zombie, killed by 15", StatLine("a) (b", 'Z', 15), 'Z', 15},
      {"zombie, before Linux 3.5", StatLine("worker", 'Z', 0, 44), 'Z', -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcStat stat;
    ASSERT_TRUE(ParseProcStat(c.line.data(), c.line.size(), &stat));
    EXPECT_EQ(stat.state, c.state);
    EXPECT_EQ(stat.parentPid, 17u);
    EXPECT_EQ(stat.userTicks, 120u);
    EXPECT_EQ(stat.kernelTicks, 30u);
    EXPECT_EQ(stat.threadCount, 3u);
    EXPECT_EQ(stat.startTicks, 987654u);
    EXPECT_EQ(stat.exitStatus, c.exitStatus);
  }
  ProcStat stat;
  const std::string cut = StatLine("worker", 'S', 0, 21);
  EXPECT_FALSE(ParseProcStat(cut.data(), cut.size(), &stat)) << "no start time";
}

// The image mark of a running process's line with the given fields set.
std::uint64_t ImageMark(std::initializer_list<std::pair<int, const char*>> fields) {
  std::string line = StatLine("worker", 'S', 0, 51);
  for (const auto& [field, value] : fields) {
    // Fields 3 to 51 follow ") ", one word each.
    std::size_t at = line.find(')') + 2;
    for (int f = 3; f < field; ++f) at = line.find(' ', at) + 1;
    line.replace(at, line.find_first_of(" \n", at) - at, value);
  }
  ProcStat stat;
  EXPECT_TRUE(ParseProcStat(line.data(), line.size(), &stat));
  return stat.imageMark;
}

// The mark of the program image: 0 where the addresses are hidden, and
// another mark for any one address laid out elsewhere.
TEST(ProcStat, MarksTheImageByItsAddresses) {
  EXPECT_EQ(ImageMark({}), 0u) << "every address hidden";
  EXPECT_EQ(ImageMark({{26, "94000000"}}), 0u) << "no stack";
  const std::uint64_t image = ImageMark({{26, "94000000"}, {28, "140720000"}});
  EXPECT_NE(image, 0u);
  EXPECT_EQ(ImageMark({{26, "94000000"}, {28, "140720000"}}), image);
  EXPECT_EQ(ImageMark({{26, "94000000"}, {28, "140720000"}, {24, "5000"}}), image)
      << "the resident size is no part of it";
  for (int field : {27, 45, 46, 47, 48, 49, 50, 51}) {
    SCOPED_TRACE(field);
    EXPECT_NE(ImageMark({{26, "94000000"}, {28, "140720000"}, {field, "5000"}}), image);
  }
  EXPECT_NE(ImageMark({{26, "94000001"}, {28, "140720000"}}), image);
  EXPECT_NE(ImageMark({{26, "94000000"}, {28, "140720001"}}), image);
}

}  // namespace
