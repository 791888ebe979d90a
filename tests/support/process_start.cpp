/*
 * Starts a program directly through posix_spawn, with no shell, and collects how it ended. Its
 * stdin and stdout can be tied to pipes. RunProgram runs the three steps in order: StartProgram,
 * then ReadAll on the stdout pipe until end of file, then WaitExitCode. Output is read before
 * waiting, so a child that fills the pipe is never blocked while its parent waits for it.
 */
#include "tests/support/process_start.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

pid_t StartProgram(const std::vector<std::string>& argv, int* stdinWrite, int* stdoutRead,
                   const std::string& workingDir) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinWrite != nullptr) {
    // O_CLOEXEC keeps both pipe ends out of the child, yet the dup2 action still gives it
    // descriptor 0, since a dup2 copy does not keep close-on-exec.
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  }
  if (stdoutRead != nullptr) {
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  std::string previous;
  // The child takes the directory that is current when it is spawned, so the parent moves to
  // workingDir around the spawn and then goes back; failing to go back also gives -1.
  if (!workingDir.empty()) {
    char here[4096];
    if (getcwd(here, sizeof(here)) != nullptr) previous = here;
    if (chdir(workingDir.c_str()) != 0) return -1;
  }
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  if (!previous.empty() && chdir(previous.c_str()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (stdinWrite != nullptr) {
    // The parent drops the child's end, so end of file reaches ReadAll once every holder of the
    // child's stdout has closed it.
    close(in[0]);
    *stdinWrite = in[1];
  }
  if (stdoutRead != nullptr) {
    close(out[1]);
    *stdoutRead = out[0];
  }
  return pid;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return text;
}

int WaitExitCode(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& workingDir,
               std::string* output) {
  int input = -1, screen = -1;
  const pid_t program = StartProgram(argv, &input, &screen, workingDir);
  if (program <= 0) return -1;
  // Closing the write end at once gives the program end of file on its first read.
  close(input);
  *output = ReadAll(screen);
  return WaitExitCode(program);
}
