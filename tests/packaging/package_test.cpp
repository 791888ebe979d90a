// scripts/package and the install rules: what each package holds, that its
// checksum file verifies it, and that what it holds works.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "control/version.h"
#include "tests/packaging/command.h"
#include "tests/support/real_process.h"

namespace {

// The source tree, which holds the scripts, README.md and the sample logs with their expected
// CSVs.
const std::string Source = TOLVANE_SOURCE_DIR;
// The win32 build beside the build under test, as CMake found it.
// scripts/test builds it before the tests run; a plain CTest run of a Linux
// preset may not have it.
const std::string Win32Exe = TOLVANE_WIN32_EXE;

// tar and unzip do not promise any listing order, so listings are compared sorted.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Each test gets a fresh scratch folder, and the packages are written under its out folder.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = MakeScratchFolder(); }
  void TearDown() override { RemoveTree(folder); }

  // The package script on what this build made, without building anything.
  CommandResult Package(const std::string& which, const std::string& extra = "") {
    // The extra options go before the 2>&1, so the script's errors land in the output that failed
    // assertions print.
    return RunCommand(Quoted(Source + "/scripts/package") + " --no-build --only " + which +
                      " --out " + Quoted(folder + "/out") + " " + extra + " 2>&1");
  }
  // This runs inside the out folder, where the .sha256 file names its package. The output must be
  // exactly one OK line, so the checksum file may list nothing else.
  void ExpectChecksumVerifies(const std::string& name) {
    const CommandResult check =
        RunCommand("cd " + Quoted(folder + "/out") + " && sha256sum -c " + name + ".sha256 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output, name + ": OK\n");
  }
  std::string folder;
};

TEST_F(PackageTest, LinuxTarballHoldsTheInstalledProgramManualAndExample) {
  const CommandResult made = Package("linux", "--linux-build " + Quoted(TOLVANE_BUILD_DIR));
  ASSERT_EQ(made.status, 0) << made.output;
  // The top folder carries the machine name from uname -m, with its trailing newline removed.
  const std::string top = "Tolvane-" TOLVANE_VERSION "-linux-" + Shell("uname -m | tr -d '\\n'");
  const std::string tarball = top + ".tar.gz";
  ExpectChecksumVerifies(tarball);

  const CommandResult listing = RunCommand("tar -tzf " + Quoted(folder + "/out/" + tarball));
  ASSERT_EQ(listing.status, 0);
  // Each entry, directories included with their trailing slash, sits under the single top folder.
  std::vector<std::string> expected;
  for (const char* entry :
       {"/", "/README.md", "/bin/", "/bin/tolvane", "/bin/tolvane-log2csv", "/bin/tolvane-report",
        "/examples/", "/examples/run-example.sh", "/share/", "/share/man/", "/share/man/man1/",
        "/share/man/man1/tolvane.1", "/share/man/man1/tolvane-report.1"})
    expected.push_back(top + entry);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SortedLines(listing.output), expected);

  ASSERT_EQ(
      RunCommand("tar -xzf " + Quoted(folder + "/out/" + tarball) + " -C " + Quoted(folder)).status,
      0);
  const std::string unpacked = folder + "/" + top;
  // "/?" prints the usage and exits with status 255. The output must begin with the header line,
  // which ends in CR LF.
  const CommandResult usage = RunCommand(Quoted(unpacked + "/bin/tolvane") + " /?");
  EXPECT_EQ(usage.status, 255);
  EXPECT_EQ(usage.output.rfind(" Tolvane Utility, Rev: " TOLVANE_VERSION "\r\n", 0), 0u)
      << usage.output;
  const std::string manual = ReadText(unpacked + "/share/man/man1/tolvane.1");
  EXPECT_EQ(manual.rfind(".TH TOLVANE 1 ", 0), 0u) << manual.substr(0, 80);
  EXPECT_NE(manual.find("\"Tolvane " TOLVANE_VERSION "\""), std::string::npos);
  // An '@' anywhere in the page counts as a placeholder that was never filled.
  EXPECT_EQ(manual.find('@'), std::string::npos) << "a placeholder was left unfilled";
  for (const char* section : {".SH OPTIONS", ".SH KEYS", ".SH FILES", ".SH EXIT STATUS"})
    EXPECT_NE(manual.find(section), std::string::npos) << section;
  EXPECT_EQ(ReadText(unpacked + "/README.md"), ReadText(Source + "/README.md"));
  // The converter under its old name finds the report maker beside it.
  const CommandResult csv = RunCommand(Quoted(unpacked + "/bin/tolvane-log2csv") + " " +
                                       Quoted(Source + "/tests/report/logs/linux-example.log"));
  // The CSV must match, byte for byte, the one kept beside the sample log.
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.output, ReadText(Source + "/tests/report/logs/linux-example.csv"));
  const std::string reportManual = ReadText(unpacked + "/share/man/man1/tolvane-report.1");
  EXPECT_EQ(reportManual.rfind(".TH TOLVANE-REPORT 1 ", 0), 0u) << reportManual.substr(0, 80);
  EXPECT_EQ(reportManual.find('@'), std::string::npos) << "a placeholder was left unfilled";
}

TEST_F(PackageTest, Win32ZipHoldsTheExecutableTextReadmeAndBatchFile) {
  // If reading the win32 executable gives nothing, the test is skipped instead of failed.
  if (ReadText(Win32Exe).empty()) GTEST_SKIP() << Win32Exe << " is not built";
  const CommandResult made = Package("win32", "--win32-exe " + Quoted(Win32Exe));
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string top = "Tolvane-" TOLVANE_VERSION "-win32";
  const std::string zip = folder + "/out/" + top + ".zip";
  ExpectChecksumVerifies(top + ".zip");

  const CommandResult listing = RunCommand("unzip -Z1 " + Quoted(zip));
  ASSERT_EQ(listing.status, 0) << listing.output;
  EXPECT_EQ(SortedLines(listing.output),
            (std::vector<std::string>{top + "/", top + "/README.txt", top + "/Tolvane.exe",
                                      top + "/run-example.bat", top + "/tolvane-report.exe"}));

  // Prints a single member's bytes, so each one can be compared with the file that was packed.
  const auto member = [&](const std::string& name) {
    return RunCommand("unzip -p " + Quoted(zip) + " " + Quoted(top + "/" + name)).output;
  };
  EXPECT_EQ(member("Tolvane.exe"), ReadText(Win32Exe));
  // The win32 report maker is looked for in the directory of the win32 executable, everything up
  // to and including its last slash.
  const std::string win32Report =
      Win32Exe.substr(0, Win32Exe.rfind('/') + 1) + "tolvane-report.exe";
  EXPECT_EQ(member("tolvane-report.exe"), ReadText(win32Report));
  // Every line of the text README ends in CR LF, and it says what README.md says.
  const std::string readme = member("README.txt");
  std::string withoutCr;
  std::size_t bareLineEnds = 0;
  for (std::size_t i = 0; i < readme.size(); ++i) {
    // An LF with no CR before it counts as bare; the i == 0 check keeps a leading LF from reading
    // before the start.
    if (readme[i] == '\n' && (i == 0 || readme[i - 1] != '\r')) ++bareLineEnds;
    if (readme[i] != '\r') withoutCr += readme[i];
  }
  EXPECT_EQ(bareLineEnds, 0u);
  // Dropping every CR must give README.md back exactly.
  EXPECT_EQ(withoutCr, ReadText(Source + "/README.md"));
  const std::string batch = member("run-example.bat");
  // The batch file's lines must end in CR LF to match.
  EXPECT_NE(batch.find("start \"Tolvane\" /realtime /wait \"%here%Tolvane.exe\" %*\r\n"),
            std::string::npos)
      << batch;
  EXPECT_NE(batch.find("\"%here%tolvane-report.exe\" --html -o \"%page%\" \"%log%\"\r\n"),
            std::string::npos)
      << batch;
}

TEST_F(PackageTest, InstallPutsProgramsConverterAndManualsUnderThePrefix) {
  const CommandResult installed = RunCommand("cmake --install " + Quoted(TOLVANE_BUILD_DIR) +
                                             " --prefix " + Quoted(folder + "/prefix") + " 2>&1");
  ASSERT_EQ(installed.status, 0) << installed.output;
  const CommandResult files =
      RunCommand("cd " + Quoted(folder + "/prefix") + " && find . -type f | sort");
  EXPECT_EQ(files.output,
            "./bin/tolvane\n./bin/tolvane-log2csv\n./bin/tolvane-report\n"
            "./share/man/man1/tolvane-report.1\n./share/man/man1/tolvane.1\n");
  // Installing copies the build outputs unchanged.
  EXPECT_EQ(ReadText(folder + "/prefix/bin/tolvane"), ReadText(TOLVANE_BINARY));
  EXPECT_EQ(ReadText(folder + "/prefix/bin/tolvane-report"),
            ReadText(TOLVANE_BUILD_DIR "/tolvane-report"));
}

}  // namespace
