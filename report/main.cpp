// tolvane-report: a Tolvane log as a timeline page, as Trace Event JSON or
// as CSV.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "report/escape_text.h"
#include "report/outputs.h"
#include "report/run_log.h"
#include "report/run_record.h"

namespace {

const char* const Usage =
    "usage: tolvane-report [--html | --trace | --csv] [-o FILE] [--encoding NAME]\n"
    "                      [--jsonl FILE] [LOG]\n"
    "  --html           a self-contained timeline page (the default)\n"
    "  --trace          Trace Event JSON, for Perfetto or chrome://tracing\n"
    "  --csv            one CSV row per record\n"
    "  -o FILE          write to FILE instead of standard output\n"
    "  --encoding NAME  the log's code page: utf-8 or windows-1252 (default: utf-8\n"
    "                   when the bytes are valid UTF-8, else windows-1252)\n"
    "  --jsonl FILE     the run's record, for each process's command line (default:\n"
    "                   the Tolvane<n>.jsonl beside the log, when there is one)\n"
    "  LOG              a Tolvane<n>.log; standard input when absent or -\n";

enum class Format { Html, Trace, Csv };

struct Options {
  Format format = Format::Html;
  std::string output;
  std::string input;
  std::string record;  // --jsonl's file; empty for the one beside the log
  EncodingChoice encoding = EncodingChoice::Guess;
};

bool SameName(const char* given, const char* name) {
  if (std::strlen(given) != std::strlen(name)) return false;
  for (; *name; ++given, ++name)
    if (std::tolower(static_cast<unsigned char>(*given)) != *name) return false;
  return true;
}

bool ReadEncoding(const char* name, EncodingChoice& encoding) {
  for (const char* utf8 : {"utf-8", "utf8"})
    if (SameName(name, utf8)) return encoding = EncodingChoice::Utf8, true;
  for (const char* ansi : {"windows-1252", "cp1252", "1252"})
    if (SameName(name, ansi)) return encoding = EncodingChoice::Windows1252, true;
  return false;
}

// 0 to go on, otherwise the exit code.
int ReadOptions(int argc, char** argv, Options& options) {
  bool formatGiven = false, inputGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "-h" || word == "--help") {
      std::fputs(Usage, stdout);
      return -1;
    }
    if (word == "--html" || word == "--trace" || word == "--csv") {
      if (formatGiven) break;
      formatGiven = true;
      options.format = word == "--html"    ? Format::Html
                       : word == "--trace" ? Format::Trace
                                           : Format::Csv;
    } else if (word == "-o" && hasValue) {
      options.output = argv[++i];
    } else if (word == "--jsonl" && hasValue && options.record.empty()) {
      options.record = argv[++i];
      if (options.record.empty()) break;
    } else if (word == "--encoding" && hasValue) {
      if (!ReadEncoding(argv[++i], options.encoding)) {
        std::fprintf(stderr, "tolvane-report: unknown encoding: %s\n",
                     TerminalText(argv[i]).c_str());
        break;
      }
    } else if ((word == "-" || word.empty() || word[0] != '-') && !inputGiven) {
      inputGiven = true;
      options.input = word == "-" ? "" : word;
    } else {
      break;
    }
    if (i + 1 == argc) return 0;
  }
  if (argc == 1) return 0;
  std::fputs(Usage, stderr);
  return 2;
}

// The system's reason for a failure, for the message.
std::string Reason(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

// False with errno set when the bytes could not all be read: stdio rather
// than a stream, whose failure keeps no reason.
bool ReadInput(const std::string& path, std::string& bytes) {
  std::FILE* file = stdin;
  if (path.empty()) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
  } else if ((file = std::fopen(path.c_str(), "rb")) == nullptr) {
    return false;
  }
  errno = 0;
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
    bytes.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  if (file != stdin) std::fclose(file);
  errno = error;
  return !failed;
}

// False with errno set; a file's close is checked too, as a full disk may
// tell only then.
bool WriteOutput(const std::string& path, const std::string& text) {
  std::FILE* file = stdout;
  if (path.empty()) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
  } else if ((file = std::fopen(path.c_str(), "wb")) == nullptr) {
    return false;
  }
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int error = errno;
  if ((file == stdout ? std::fflush(file) : std::fclose(file)) != 0 && written) {
    written = false;
    error = errno;
  }
  errno = error;
  return written;
}

// The record given with --jsonl, or the one beside the log where a run put
// it: only a given one that cannot be read ends the report, and one beside
// that is not there was simply not written (an older Tolvane).
bool ReadRecord(const Options& options, RunLog& log) {
  const bool given = !options.record.empty();
  const std::string path = given ? options.record : RecordPathBeside(options.input);
  if (path.empty()) return true;
  std::string bytes;
  errno = 0;
  if (!ReadInput(path, bytes)) {
    const int error = errno;
    if (!given && error == ENOENT) return true;
    std::fprintf(stderr, "tolvane-report: cannot read %s: %s\n", TerminalText(path).c_str(),
                 Reason(error).c_str());
    return !given;
  }
  ReadRunRecord(bytes, log);
  for (const LogProblem& problem : log.recordProblems)
    std::fprintf(stderr, "tolvane-report: %s: %s\n", TerminalText(path).c_str(),
                 TerminalText(ProblemText(problem)).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int status = ReadOptions(argc, argv, options);
  if (status != 0) return status < 0 ? 0 : status;

  // Names and the log's text reach the terminal escaped: either may hold
  // any byte.
  const std::string name = options.input.empty() ? "standard input" : TerminalText(options.input);
  std::string bytes;
  if (!ReadInput(options.input, bytes)) {
    std::fprintf(stderr, "tolvane-report: cannot read %s: %s\n", name.c_str(),
                 Reason(errno).c_str());
    return 1;
  }
  RunLog log = ReadRunLog(bytes, options.encoding);
  for (const LogProblem& problem : log.problems)
    std::fprintf(stderr, "tolvane-report: %s: %s\n", name.c_str(),
                 TerminalText(ProblemText(problem)).c_str());
  if (NothingRead(log)) {
    std::fprintf(stderr, "tolvane-report: %s: no record could be read; nothing written\n",
                 name.c_str());
    return 1;
  }
  if (!ReadRecord(options, log)) return 1;
  // A note a save appended is part of the log; the CSV stays rows only.
  if (options.format == Format::Csv)
    for (const std::string& note : log.notes)
      std::fprintf(stderr, "tolvane-report: the log ends with a note: %s\n",
                   TerminalText(note).c_str());

  const std::string title = options.input.empty() ? "standard input" : options.input;
  const std::string text = options.format == Format::Html    ? HtmlReport(log, title)
                           : options.format == Format::Trace ? TraceReport(log)
                                                             : CsvReport(log);
  if (!WriteOutput(options.output, text)) {
    const int error = errno;
    std::fprintf(stderr, "tolvane-report: cannot write %s: %s\n",
                 options.output.empty() ? "standard output" : TerminalText(options.output).c_str(),
                 Reason(error).c_str());
    return 1;
  }
  return 0;
}
