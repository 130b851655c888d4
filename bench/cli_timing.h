// Times `solvane-cli run` on a workbook as a process of its own, for the
// benchmarks that set other runs against it.
#ifndef SOLVANE_BENCH_CLI_TIMING_H_
#define SOLVANE_BENCH_CLI_TIMING_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace solvane::bench {

inline double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The peak resident size of a live process, in kB (0 once it is gone).
inline long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

struct CliRun {
  double seconds = 0;
  long peak_kb = 0;  // solvane-cli's own process, not the office's
};

// Runs `cli run workbook` with its output discarded; exits the benchmark if
// the run fails.
inline CliRun TimeCliRun(const std::string& cli, const std::string& workbook) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execl(cli.c_str(), cli.c_str(), "run", workbook.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  CliRun run;
  int status = 0;
  // VmHWM only grows, so the last reading before the process ends is its peak.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    run.peak_kb = std::max(run.peak_kb, PeakKb(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds = Seconds(std::chrono::steady_clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "solvane-cli run failed (status %d)\n", status);
    std::exit(1);
  }
  return run;
}

}  // namespace solvane::bench

#endif  // SOLVANE_BENCH_CLI_TIMING_H_
