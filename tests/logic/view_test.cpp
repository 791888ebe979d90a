// The paged console table and its keys, on the simulated console.
#include <gtest/gtest.h>

#include <sstream>

#include "control/settings.h"
#include "presentation/console_view.h"
#include "tests/logic/program_state.h"

namespace {

// The first line ends in CR LF, while the rules and the column header end in LF alone.
const std::string Title = " Tolvane Utility, Rev: 1.0.0.3\r\n" + std::string(79, '=') +
                          "\n No | Parent | Own ID | Handle | SN | Exit_C |    FileName\n" +
                          std::string(79, '-') + "\n";

// Gives each row a distinct process ID from 0x100 and a distinct handle from 0x40, four apart, all
// open.
void FillTable(DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    DataArray[i] = MakeRecord(0x32, 0x100 + i, "C:\\jobs\\w" + std::to_string(i) + ".exe");
    DataArray[i].Handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x40 + 4 * i));
    DataArray[i].HandleOpen = 1;
  }
  RecordCount = count;
}

// Row numbers on a screen, in order.
std::vector<int> RowNumbers(const std::string& screen) {
  std::vector<int> rows;
  std::istringstream lines(screen);
  std::string line;
  // Only lines after the dashed rule count as rows. The Total line and lines of one character or
  // less are skipped. The number is read after the first column, which holds the marker or a
  // space.
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line == std::string(79, '-')) {
      inTable = true;
    } else if (inTable && line.rfind("Total", 0) != 0 && line.size() > 1) {
      rows.push_back(std::stoi(line.substr(1)));
    }
  }
  return rows;
}

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramState(); }
};

TEST_F(ViewTest, OneRecordShowsItsRowAndNoTotal) {
  // An open handle is shown by an asterisk before the row number.
  DataArray[0] = MakeRecord(0x32, 0x64, "C:\\tolvane\\Tolvane.exe");
  DataArray[0].Handle = reinterpret_cast<HANDLE>(0x40);
  DataArray[0].HandleOpen = 1;
  DataArray[0].SubProcessNo = 0;
  // With a single record no Total line follows the row.
  RecordCount = 1;
  DumpProcessList();
  EXPECT_EQ(sim::LastScreen(),
            Title + "*1   00000032 00000064 00000040 0    00000000 C:\\tolvane\\Tolvane.exe\n");
  // One clear fills 2000 cells' attributes and characters from 0,0, then homes the cursor.
  // ClearCount is the redraw count that the paging cases compare.
  EXPECT_EQ(sim::ClearCount(), 1);
  const std::vector<std::string> clear = {"attr 7 2000 0,0", "char 32 2000 0,0", "home 0,0"};
  EXPECT_EQ(sim::ConsoleOps(), clear);
}

TEST_F(ViewTest, RowsShowMarkerCountsExitCodeAndTheLast33UnitsOfLongNames) {
  // Ended, with children and an exit code in lower-case hexadecimal.
  DataArray[0] = MakeRecord(0x32, 0x1FA4, "C:\\jobs\\build.cmd");
  DataArray[0].Handle = reinterpret_cast<HANDLE>(0x1AC);
  DataArray[0].HandleClosed = 1;
  DataArray[0].SubProcessNo = 12;
  DataArray[0].ExitCode = 0xC000013A;
  // A 50-unit path, cut to its last 33 units.
  const std::string longPath = "C:\\a\\very\\long\\folder\\name\\for\\th\\tests\\worker.exe";
  ASSERT_EQ(longPath.size(), 50u);
  DataArray[1] = MakeRecord(0x1FA4, 0x20, longPath);
  DataArray[1].Handle = reinterpret_cast<HANDLE>(0x1B0);
  DataArray[1].HandleOpen = 1;
  // No handle could be opened, no path could be read: the name alone.
  DataArray[2] = MakeRecord(0x1FA4, 0x24, "");
  std::u16string name = u"svc.exe";
  // end()+1 copies the u16string's trailing zero as the terminator. With no handle opened, the
  // handle column shows zeros.
  std::copy(name.begin(), name.end() + 1, DataArray[2].ExeName);
  RecordCount = 3;

  DumpProcessList();
  EXPECT_EQ(
      sim::LastScreen(),
      Title +
          " 1   00000032 00001FA4 000001AC 12   c000013a C:\\jobs\\build.cmd\n"
          "*2   00001FA4 00000020 000001B0 0    00000000 lder\\name\\for\\th\\tests\\worker.exe\n"
          " 3   00001FA4 00000024 00000000 0    00000000 svc.exe\n"
          "Total recorded processes=3   \n");
}

// keys are the bytes fed to CheckKeyboard, page is the expected CurrentPage after them, rows are
// the row numbers then drawn, and redraws is the expected clear count.
struct PagingCase {
  const char* name;
  DWORD records;
  DWORD perPage;
  std::vector<int> keys;
  DWORD page;
  std::vector<int> rows;
  int redraws;
};

class PagingTest : public ViewTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(PagingTest, KeysPageWithinBounds) {
  const PagingCase& c = GetParam();
  FillTable(c.records);
  DumpNumber = c.perPage;
  for (int key : c.keys) sim::PushKey(key);
  while (sim::PendingKeys() > 0) ASSERT_TRUE(CheckKeyboard());
  EXPECT_EQ(CurrentPage, c.page);
  EXPECT_EQ(sim::ClearCount(), c.redraws);
  DumpProcessList();
  EXPECT_EQ(RowNumbers(sim::LastScreen()), c.rows);
  const bool total = sim::LastScreen().find("Total recorded processes=") != std::string::npos;
  // The Total line appears from two records up, so the one_record case has none.
  EXPECT_EQ(total, c.records >= 2);
}

std::vector<int> Range(int from, int to) {
  std::vector<int> rows;
  for (int i = from; i <= to; ++i) rows.push_back(i);
  return rows;
}

// Page keys arrive as two bytes, the 0xE0 prefix and then the code; Tab is a single byte.
constexpr int Tab = 0x09, Ext = 0xE0, PageUp = 0x49, PageDown = 0x51;

// Tab moves forward and wraps after the last page; each move redraws. Page Down stops on the last
// page and Page Up on the first, with no redraw. Two tabs over 40 records reach page 2, which
// draws no rows. After a 0x00 or 0xE1 prefix the next byte is ignored too. With zero rows per page
// the page stays 0, yet one redraw happens.
INSTANTIATE_TEST_SUITE_P(
    Keys, PagingTest,
    ::testing::Values(
        PagingCase{"first_page", 45, 20, {}, 0, Range(1, 20), 0},
        PagingCase{"tab", 45, 20, {Tab}, 1, Range(21, 40), 1},
        PagingCase{"tab_to_last", 45, 20, {Tab, Tab}, 2, Range(41, 45), 2},
        PagingCase{"tab_wraps", 45, 20, {Tab, Tab, Tab}, 0, Range(1, 20), 3},
        PagingCase{"page_past_the_records", 40, 20, {Tab, Tab}, 2, {}, 2},
        PagingCase{"page_down_stops_at_last",
                   45,
                   20,
                   {Ext, PageDown, Ext, PageDown, Ext, PageDown},
                   2,
                   Range(41, 45),
                   2},
        PagingCase{"page_up_back", 45, 20, {Tab, Ext, PageUp}, 0, Range(1, 20), 2},
        PagingCase{"page_up_at_first_does_nothing", 45, 20, {Ext, PageUp}, 0, Range(1, 20), 0},
        PagingCase{
            "zero_prefix_key_ignored", 45, 20, {0x00, PageDown, 0x00, 0x3B}, 0, Range(1, 20), 0},
        PagingCase{"e1_prefix_ignored", 45, 20, {0xE1, PageDown}, 0, Range(1, 20), 0},
        PagingCase{"other_keys_ignored", 45, 20, {'a', 0x0D}, 0, Range(1, 20), 0},
        PagingCase{"one_record", 1, 20, {Tab}, 0, {1}, 1},
        PagingCase{"no_rows_per_page", 45, 0, {Tab, Ext, PageDown}, 0, {}, 1}),
    [](const ::testing::TestParamInfo<PagingCase>& info) { return info.param.name; });

// With no key pending CheckKeyboard returns true. Esc makes it return false and leaves the Tab
// behind it unread.
TEST_F(ViewTest, EscStopsAndNoKeyGoesOn) {
  EXPECT_TRUE(CheckKeyboard());
  sim::PushKeys({0x1B, Tab});
  EXPECT_FALSE(CheckKeyboard());
  EXPECT_EQ(sim::PendingKeys(), 1u) << "one key per call";
}

}  // namespace
