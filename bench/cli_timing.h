// Times `solvane-cli run` on a workbook as a process of its own, for the
// benchmarks that set other runs against it.
#ifndef SOLVANE_BENCH_CLI_TIMING_H_
#define SOLVANE_BENCH_CLI_TIMING_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace solvane::bench {

inline double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct CliRun {
  double seconds = 0;
  long peak_kb = 0;  // solvane-cli's own process, not the office's
};

// Runs `cli run [extra...] workbook` with its output discarded; exits the
// benchmark if the run fails. The peak is the process's own maximum resident
// size, as the kernel counts it.
inline CliRun TimeCliRun(const std::string& cli, const std::string& workbook,
                         const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{cli, "run"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(workbook);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  CliRun run;
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = Seconds(std::chrono::steady_clock::now() - start);
  run.peak_kb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "solvane-cli run failed (status %d)\n", status);
    std::exit(1);
  }
  return run;
}

}  // namespace solvane::bench

#endif  // SOLVANE_BENCH_CLI_TIMING_H_
