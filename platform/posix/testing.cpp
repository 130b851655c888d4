/*
 * Runs a child with posix_spawn and drains its output pipe before waiting for it, wraps raw
 * descriptors as File objects, and reads peak memory from /proc. The two openers set the error
 * from errno, or clear it, before passing the descriptor on. The peak reader changes process-wide
 * state: each call asks the kernel to restart the mark it has just read.
 */
#include "platform/testing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/posix/handle.h"

extern char** environ;

namespace solvane::platform {

Captured RunCapturing(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> full{program};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of full, which must not change or go away before the
  // spawn.
  for (std::string& arg : full) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Captured ran;
  int out[2];
  if (::pipe(out) != 0) {
    ran.output = std::strerror(errno);
    return ran;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char buffer[4096];
  // Our copy of the write end is closed by now; otherwise read would never give 0. Draining before
  // waitpid matters too: a child that fills the pipe blocks until someone reads.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) ran.output.append(buffer, std::size_t(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(out[0]);
  // Checked only here, so that a failed start closes both pipe ends as well.
  if (spawned != 0) {
    ran.output = program + ": cannot start: " + std::strerror(spawned);
    return ran;
  }
  ran.started = true;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.exited = WIFEXITED(status);
  // A child killed by SIGKILL (9) gives 137.
  ran.status = ran.exited ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

File OpenToReadAndWrite(const std::string& path, std::error_code& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  error = fd < 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
  return FileHandle::Make(fd);
}

long PeakResidentSinceLastMiB() {
  long peak_kib = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) peak_kib = std::atol(line.c_str() + 6);
  }
  // No usable VmHWM line: fall back to the peak of the whole process life, which Linux also counts
  // in KiB.
  if (peak_kib == 0) {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    peak_kib = usage.ru_maxrss;
  }
  std::ofstream("/proc/self/clear_refs") << "5";
  return peak_kib / 1024;
}

File MemoryFile(std::error_code& error) {
  const int fd = ::memfd_create("solvane", MFD_CLOEXEC);
  error = fd < 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
  return FileHandle::Make(fd);
}

}  // namespace solvane::platform
