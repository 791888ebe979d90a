// Key codes as the program reads them: the terminal's escape sequences
// translated as the Windows console reports the keys, a pipe's bytes as
// they are, and the terminal left as it was found on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/key_translation.h"
#include "test_support.h"

namespace {

// KeyCase holds the bytes a terminal sends and the codes the reader must give for them: one code
// for a plain key, and a prefix (0xE0 or 0x00) followed by a scan code for extended and function
// keys.
struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<int> codes;
};

// Several spellings of one key give the same codes, such as Home sent as CSI H, CSI 1~ or SS3 H; a
// Ctrl modifier is dropped, so CtrlUp gives plain Up. F1 to F10 use the 0x00 prefix and F11 and
// F12 use 0xE0. A UTF-8 lead byte is dropped while its continuation bytes pass through, and NUL
// gives nothing.
const std::vector<KeyCase> keyCases = {
    {"Esc", "\x1b", {0x1B}},
    {"Tab", "\t", {0x09}},
    {"Enter", "\r", {0x0D}},
    {"PageUp", "\x1b[5~", {0xE0, 0x49}},
    {"PageDown", "\x1b[6~", {0xE0, 0x51}},
    {"Up", "\x1b[A", {0xE0, 0x48}},
    {"Down", "\x1b[B", {0xE0, 0x50}},
    {"Right", "\x1b[C", {0xE0, 0x4D}},
    {"Left", "\x1b[D", {0xE0, 0x4B}},
    {"UpInApplicationMode", "\x1bOA", {0xE0, 0x48}},
    {"CtrlUp", "\x1b[1;5A", {0xE0, 0x48}},
    {"Home", "\x1b[H", {0xE0, 0x47}},
    {"HomeTilde", "\x1b[1~", {0xE0, 0x47}},
    {"HomeSs3", "\x1bOH", {0xE0, 0x47}},
    {"End", "\x1b[F", {0xE0, 0x4F}},
    {"EndTilde", "\x1b[4~", {0xE0, 0x4F}},
    {"Insert", "\x1b[2~", {0xE0, 0x52}},
    {"Delete", "\x1b[3~", {0xE0, 0x53}},
    {"F1", "\x1bOP", {0x00, 0x3B}},
    {"F4", "\x1bOS", {0x00, 0x3E}},
    {"F1LinuxConsole", "\x1b[[A", {0x00, 0x3B}},
    {"F5", "\x1b[15~", {0x00, 0x3F}},
    {"F6", "\x1b[17~", {0x00, 0x40}},
    {"F10", "\x1b[21~", {0x00, 0x44}},
    {"F11", "\x1b[23~", {0xE0, 0x85}},
    {"F12", "\x1b[24~", {0xE0, 0x86}},
    {"UnknownSequenceIgnored", "\x1b[99~x", {'x'}},
    {"EscThenKey", "\x1bq", {0x1B, 'q'}},
    {"TwoEscapes", "\x1b\x1b", {0x1B, 0x1B}},
    {"KeysInARow", "a\x1b[5~b", {'a', 0xE0, 0x49, 'b'}},
    // Characters whose bytes would pass for a prefix give no code for them.
    {"AGraveInLatinOne", "\xe0", {}},
    {"UtfEightLeadByteE0", "\xe0\xb8\x81", {0xB8, 0x81}},
    {"UtfEightLeadByteE1", "\xe1\x80\x80", {0x80, 0x80}},
    {"CtrlSpace", std::string(1, '\0'), {}},
};

// Translates the whole string in one call. complete=true says no more bytes follow, so a cut
// sequence is settled rather than held back; 64 slots are more than any case needs.
std::vector<int> TranslateAll(const std::string& bytes, bool complete) {
  int codes[64];
  std::size_t produced;
  TranslateKeyBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), complete,
                    codes, 64, &produced);
  return std::vector<int>(codes, codes + produced);
}

TEST(KeyTranslation, GivesTheConsoleCodesOfEachKey) {
  for (const KeyCase& key : keyCases)
    EXPECT_EQ(TranslateAll(key.bytes, true), key.codes) << key.name;
}

// With complete=false, every prefix of an escape sequence, a lone ESC included, is left unconsumed
// (used 0) and gives no codes, so the caller keeps those bytes for its next read.
TEST(KeyTranslation, WaitsForTheRestOfACutSequence) {
  for (const std::string start : {"\x1b", "\x1b[", "\x1b[2", "\x1bO", "\x1b[["}) {
    int codes[8];
    std::size_t produced;
    std::size_t used = TranslateKeyBytes(reinterpret_cast<const unsigned char*>(start.data()),
                                         start.size(), false, codes, 8, &produced);
    EXPECT_EQ(used, 0u) << start.size();
    EXPECT_EQ(produced, 0u);
  }
  // With complete=true the same cut bytes give no codes at all, rather than ESC, '[' and '2' as
  // separate keys.
  EXPECT_TRUE(TranslateAll("\x1b[2", true).empty()) << "a cut sequence is dropped";
}

// Parses up to count hex lines from the probe and stops at an empty line, so fewer codes than
// expected show up as a mismatch.
std::vector<int> ReadCodes(int output, std::size_t count) {
  std::vector<int> codes;
  while (codes.size() < count) {
    std::string line = ReadLine(output);
    if (line.empty()) break;
    codes.push_back(std::stoi(line, nullptr, 16));
  }
  return codes;
}

void Send(int descriptor, const std::string& bytes) {
  // The whole sequence must go out in one write, so that it reaches the probe in one piece.
  ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(KeyInput, TranslatesKeysFromATerminal) {
  // The keys arrive through the probe's terminal here; the pipe tests below pass true instead.
  ProbeRun probe = StartProbe("keys", false);
  ASSERT_EQ(ReadLine(probe.output), "ready");
  for (const char* name :
       {"Esc", "Tab", "PageUp", "PageDown", "Up", "F1", "F12", "Enter", "UnknownSequenceIgnored"}) {
    for (const KeyCase& key : keyCases) {
      // Each name is looked up in keyCases, so the terminal path is checked against the same table
      // as the translation; a name with no matching entry would send nothing.
      if (key.name != std::string(name)) continue;
      Send(probe.keys, key.bytes);
      EXPECT_EQ(ReadCodes(probe.output, key.codes.size()), key.codes) << name;
    }
  }
  StopProbe(&probe);
}

TEST(KeyInput, TakesAPipesBytesAsTheyAreAndNothingAfterItsEnd) {
  ProbeRun probe = StartProbe("keys", true);
  ASSERT_EQ(ReadLine(probe.output), "ready");
  Send(probe.keys, "\x1b[5~\t");
  // A pipe's bytes are not translated: the five bytes come back as five codes, ESC and '['
  // included.
  EXPECT_EQ(ReadCodes(probe.output, 5), (std::vector<int>{0x1B, '[', '5', '~', 0x09}));
  close(probe.keys);
  probe.keys = -1;
  kill(probe.pid, SIGTERM);
  // pending=0 shows that the closed pipe does not count as a pressed key; the stop request alone
  // ends the probe, with code 3.
  EXPECT_EQ(ReadLine(probe.output), "stop pending=0");
  int status = ReapChild(probe.pid);
  probe.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  StopProbe(&probe);
}

// A key read waiting for the second code of a key gives up at the end of
// the pipe, and at once when a stop is requested while the pipe stays open.
TEST(KeyInput, TheReadOfASecondCodeGivesUpAtTheEndOfInputOrOnAStop) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop requested" : "end of the pipe");
    ProbeRun probe = StartProbe("read", true);
    ASSERT_EQ(ReadLine(probe.output), "ready");
    // In read mode the probe reports 0xE0 and then blocks for the second code, which never
    // arrives.
    Send(probe.keys, "\xe0");
    EXPECT_EQ(ReadLine(probe.output), "E0");
    if (stop) {
      kill(probe.pid, SIGTERM);
    } else {
      close(probe.keys);
      probe.keys = -1;
    }
    // stop=1 shows that the read gave up because of the stop; stop=0 shows that it gave up at the
    // end of the pipe.
    EXPECT_EQ(ReadLine(probe.output), stop ? "gave up stop=1" : "gave up stop=0");
    const int status = ReapChild(probe.pid);
    probe.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    StopProbe(&probe);
  }
}

// A lone prefix is no key until its second code comes or the pipe ends:
// the pending test, which the loop asks on every scan, does not wait for it.
TEST(KeyInput, ALonePrefixIsPendingOnlyOnceNoSecondCodeCanCome) {
  for (const bool end : {false, true}) {
    SCOPED_TRACE(end ? "the pipe ends" : "the pipe stays open");
    ProbeRun probe = StartProbe("keys", true);
    ASSERT_EQ(ReadLine(probe.output), "ready");
    Send(probe.keys, "a\xe0");
    // 'a' is reported at once, while the lone 0xE0 after it is held back as a possible prefix as
    // long as the pipe stays open.
    EXPECT_EQ(ReadLine(probe.output), "61");
    if (end) {
      close(probe.keys);
      probe.keys = -1;
      // Once the pipe has ended no second code can come, so the held 0xE0 is given as a code on
      // its own.
      EXPECT_EQ(ReadLine(probe.output), "E0");
    }
    kill(probe.pid, SIGTERM);
    // In both branches nothing is left pending when the stop arrives.
    EXPECT_EQ(ReadLine(probe.output), "stop pending=0");
    ReapChild(probe.pid);
    probe.pid = -1;
    StopProbe(&probe);
  }
}

// --- The terminal's modes ---

termios ModesOf(int terminal) {
  // Zero-initialised, so a failed tcgetattr gives zeros rather than indeterminate values.
  termios modes{};
  tcgetattr(terminal, &modes);
  return modes;
}

// Compares the local, input and output flags and the VMIN and VTIME slots; c_cflag and the other
// control characters are not checked.
void ExpectSameModes(const termios& found, const termios& now) {
  EXPECT_EQ(found.c_lflag, now.c_lflag);
  EXPECT_EQ(found.c_iflag, now.c_iflag);
  EXPECT_EQ(found.c_oflag, now.c_oflag);
  EXPECT_EQ(found.c_cc[VMIN], now.c_cc[VMIN]);
  EXPECT_EQ(found.c_cc[VTIME], now.c_cc[VTIME]);
}

// Here ExitCase pairs a probe mode with the way it is ended and the exit status expected.
struct ExitCase {
  const char* name;
  const char* mode;
  int signalsSent;  // SIGTERMs; 0: the key 'q'
  int exitCode;
};

TEST(TerminalModes, KeyModeWhileRunningAndAsFoundOnEveryWayOut) {
  const ExitCase cases[] = {
      {"EndProgram", "end", 0, 5},
      {"ReturnFromMain", "return", 0, 4},
      {"StopSignal", "keys", 1, 3},
      {"SecondStopSignal", "stubborn", 2, 255},
  };
  for (const ExitCase& way : cases) {
    ProbeRun probe = StartProbe(way.mode, false);
    const termios& found = probe.found;
    ASSERT_EQ(ReadLine(probe.output), "ready") << way.name;
    termios running = ModesOf(probe.terminal);
    // While the probe runs, canonical input and echo are off.
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u) << way.name;
    // OR-ing ICANON and ECHO back into the running flags must give the flags that were found, so
    // those two bits are the only local flags changed.
    EXPECT_EQ(running.c_lflag | ICANON | ECHO, found.c_lflag) << way.name;
    EXPECT_EQ(running.c_oflag, found.c_oflag) << way.name;
    // VMIN of 1 makes each read return as soon as one byte is there.
    EXPECT_EQ(running.c_cc[VMIN], 1) << way.name;
    if (way.signalsSent == 0) {
      Send(probe.keys, "q");
    } else {
      kill(probe.pid, SIGTERM);
      if (way.signalsSent == 2) {
        // Waiting for "stopping" before the second signal makes sure the first one was handled, so
        // the two cannot merge into a single pending signal.
        EXPECT_EQ(ReadLine(probe.output), "stopping") << way.name;
        kill(probe.pid, SIGTERM);
      }
    }
    int status = ReapChild(probe.pid);
    probe.pid = -1;
    EXPECT_TRUE(WIFEXITED(status)) << way.name << " " << status;
    EXPECT_EQ(WEXITSTATUS(status), way.exitCode) << way.name;
    // On every way out, the terminal's modes after the exit must match those found before the
    // start.
    ExpectSameModes(found, ModesOf(probe.terminal));
    // The modes found had echo on, so the comparison above shows a real restore and not two
    // identical raw states.
    EXPECT_NE(found.c_lflag & ECHO, 0u) << "a new terminal echoes";
    StopProbe(&probe);
  }
}

}  // namespace
