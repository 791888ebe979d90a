// Runs of the real program killed with SIGKILL, many of them while a save
// is being written: the log next to the binary must always be a whole save,
// an earlier or a later one, never cut, and the record in JSON Lines beside
// it must parse. It is empty only when the run was
// killed before its first save: its name is reserved at start-up. Each run has long-pathed
// siblings to record, so that a save has tens of kilobytes to write and
// flush. TOLVANE_KILLS sets the number of runs (default 20).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "tests/reliability/log_check.h"
#include "tests/reliability/long_run.h"
#include "tests/support/real_process.h"

namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

long FileSize(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Siblings of the program with paths of 259 units of three-byte characters.
std::vector<pid_t> StartLongPathedSiblings(const std::string& folder, int count) {
  std::string path = folder + "/";
  for (int level = 0; level < 2; ++level) {
    for (int i = 0; i < 80; ++i) path += "\xe2\x82\xac";
    path += "/";
  }
  fs::create_directories(path);
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    std::string name = path + std::to_string(1000 + i);
    while (name.size() < folder.size() + 600) name += "\xe2\x82\xac";
    fs::copy_file(TOLVANE_WORKER, name);
    pids.push_back(StartProgram({name, "named", "sibling", "3600000"}));
  }
  return pids;
}

enum class When { DuringFirstSave, DuringALaterSave, AnyMoment };

struct KillCounts {
  int runs = 0, aimedAtSaves = 0, duringSave = 0, logsChecked = 0, noLogYet = 0, recordsChecked = 0,
      duringRecordSave = 0;
};

TEST(Kills, LeaveTheLogWholeWheneverTheyCome) {
  const long runs = SizeFromEnvironment("TOLVANE_KILLS", 20);
  const std::string folder = FolderWithProgram();
  const std::vector<pid_t> siblings = StartLongPathedSiblings(folder, 60);
  std::mt19937 random(12345);
  KillCounts counts;

  for (long run = 0; run < runs; ++run) {
    const When when = static_cast<When>(run % 3);
    // Each run takes the first free name; the earlier runs' logs stay.
    std::string log;
    for (int n = 0;; ++n) {
      log = folder + "/Tolvane" + std::to_string(n) + ".log";
      if (!Exists(log)) break;
    }
    int keys = -1, screen = -1;
    const pid_t tolvane = StartProgram({folder + "/tolvane", "-ct", "0"}, &keys, &screen, folder);
    ASSERT_GT(tolvane, 0);
    // Each save writes the log, then the record beside it, each through a
    // temporary file of its own.
    const std::string record = log.substr(0, log.size() - 4) + ".jsonl";
    const std::string temporary = log + "." + std::to_string(tolvane) + ".tmp";
    const std::string recordTemporary = record + "." + std::to_string(tolvane) + ".tmp";
    // Kills aimed at a later save wait for the record's temporary, the
    // others for either.
    const auto saving = [&] {
      return (when != When::DuringALaterSave && Exists(temporary)) || Exists(recordTemporary);
    };
    OutputReader output;
    StartReading(output, screen);

    bool inSave = false;
    if (when == When::AnyMoment) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 12000)(random)));
      inSave = saving();
    } else {
      if (when == When::DuringALaterSave) {
        ASSERT_TRUE(WaitUntil([&] { return FileSize(log) > 0; }, std::chrono::seconds(60)));
      }
      // Watch closely for a save's temporary file, then let the save run on
      // for up to a few hundred microseconds. A save that finished within
      // that time is let go, and the next one is waited for with half the
      // delay, so that the kill comes while a save is being written however
      // fast the disk is.
      ++counts.aimedAtSaves;
      int delay = std::uniform_int_distribution<int>(0, 400)(random);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!inSave && std::chrono::steady_clock::now() < deadline) {
        while (!saving() && std::chrono::steady_clock::now() < deadline) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        inSave = saving();
        if (!inSave) delay /= 2;
      }
      EXPECT_TRUE(inSave) << "run " << run << ": no save seen in 120 s";
    }
    const bool inRecordSave = Exists(recordTemporary);
    kill(tolvane, SIGKILL);
    EXPECT_EQ(WaitExitCode(tolvane), 128 + SIGKILL);
    if (inRecordSave) ++counts.duringRecordSave;
    close(keys);
    FinishReading(output);

    ++counts.runs;
    if (inSave) ++counts.duringSave;
    if (FileSize(log) <= 0) {
      // Killed before its first save was in place: nothing to lose yet.
      EXPECT_NE(when, When::DuringALaterSave) << "run " << run << ": the earlier log is gone";
      EXPECT_EQ(FileSize(log), 0) << "run " << run << ": the reserved name is gone";
      ++counts.noLogYet;
    }
    int empty = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("Tolvane", 0) == 0 && entry.path().extension() == ".jsonl") {
        // A whole record: every line parses, the first is the run's.
        const std::string verdict = Shell(
            "python3 -c 'import json,sys\nlines=open(sys.argv[1],encoding=\"utf-8\").read()"
            ".splitlines()\nassert json.loads(lines[0])[\"type\"]==\"run\"\n"
            "[json.loads(l) for l in lines]\nprint(\"whole\", len(lines)-1)' " +
            entry.path().string() + " 2>&1");
        EXPECT_EQ(verdict.rfind("whole ", 0), 0u)
            << "run " << run << ", " << name << ": " << verdict;
        ++counts.recordsChecked;
        continue;
      }
      if (name.rfind("Tolvane", 0) != 0 || entry.path().extension() != ".log") continue;
      const std::string bytes = ReadText(entry.path().string());
      if (bytes.empty()) {
        ++empty;
        continue;
      }
      const LogCheck check = CheckLog(bytes);
      EXPECT_TRUE(check.whole) << "run " << run << ", " << name << ": " << check.problem;
      EXPECT_GE(check.records.size(), 60u) << name;
      ++counts.logsChecked;
    }
    EXPECT_EQ(empty, counts.noLogYet) << "empty logs other than the names of runs killed early";
    if (HasFailure()) break;
  }
  for (pid_t sibling : siblings) kill(sibling, SIGKILL);
  for (pid_t sibling : siblings) WaitExitCode(sibling);
  RemoveTree(folder);

  std::printf(
      "kills: %d runs, %d aimed at a save, %d while a save was being written, %d before any "
      "log, %d log checks, %d record checks; %d kills while the record was being written\n",
      counts.runs, counts.aimedAtSaves, counts.duringSave, counts.noLogYet, counts.logsChecked,
      counts.recordsChecked, counts.duringRecordSave);
  EXPECT_EQ(counts.runs, runs);
  // Every kill aimed at a save came while its temporary file was there.
  EXPECT_GE(counts.duringSave, counts.aimedAtSaves);
}

}  // namespace
