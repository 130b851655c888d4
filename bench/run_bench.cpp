// The whole run against the least any run through the office engine costs.
//
//   run_bench [--rows N] [--cli PATH]
//
// Makes a workbook of N rows (32,767 by default: a header, mixed codes from a
// fixed seed, END in the last row) and measures, side by side:
//   floor: a fresh office process started, the workbook opened and stored
//          under a new name unchanged, the process ended;
//   run:   the whole `solvane-cli run` of the same workbook, as a process.
// It prints both times, their ratio, and the peak memory of solvane-cli's own
// process (not the office's).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "analysis/sheet/office_engine.h"
#include "bench/make_workbook.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The peak resident size of a live process, in kB (0 once it is gone).
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

double TimeFloor(const fs::path& workbook, const fs::path& folder) {
  const auto start = Clock::now();
  {
    solvane::sheet::OfficeWorkbooks engine;
    engine.Open(workbook.string(), solvane::sheet::Access::kReadOnly);
    engine.Get(workbook.filename().string()).SaveAs((folder / ("floor" + workbook.extension().string())).string());
    engine.Close();
  }
  return Seconds(Clock::now() - start);
}

double TimeCli(const std::string& cli, const fs::path& workbook, long* peak_kb) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execl(cli.c_str(), cli.c_str(), "run", workbook.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  *peak_kb = 0;
  // VmHWM only grows, so the last reading before the process ends is its peak.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    *peak_kb = std::max(*peak_kb, PeakKb(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = Seconds(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "solvane-cli run failed (status %d)\n", status);
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 32767;
  std::string cli = SOLVANE_CLI;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--cli") == 0) cli = argv[i + 1];
  }
  char pattern[] = "/tmp/solvane-bench.XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  const fs::path workbook = folder / "bench.xls";
  solvane::bench::MakeWorkbook(workbook.string(), rows, 20261221);

  const double floor = TimeFloor(workbook, folder);
  long peak_kb = 0;
  const double run = TimeCli(cli, workbook, &peak_kb);
  std::printf("rows                 %d\n", rows);
  std::printf("engine floor         %.2f s\n", floor);
  std::printf("solvane-cli run      %.2f s\n", run);
  std::printf("ratio                %.2f\n", run / floor);
  std::printf("solvane-cli peak RSS %.1f MB\n", peak_kb / 1024.0);
  fs::remove_all(folder);
  return 0;
}
