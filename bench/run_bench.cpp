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
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "sheet/office/office_engine.h"
#include "bench/cli_timing.h"
#include "bench/make_workbook.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double TimeFloor(const fs::path& workbook, const fs::path& folder) {
  const auto start = Clock::now();
  {
    solvane::sheet::OfficeWorkbooks engine;
    engine.Open(workbook.string(), solvane::sheet::Access::kReadOnly);
    engine.Get(workbook.filename().string())
        .SaveAs((folder / ("floor" + workbook.extension().string())).string());
    engine.Close();
  }
  return solvane::bench::Seconds(Clock::now() - start);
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
  const solvane::bench::CliRun cli_run = solvane::bench::TimeCliRun(cli, workbook.string());
  const double run = cli_run.seconds;
  const long peak_kb = cli_run.peak_kb;
  std::printf("rows                 %d\n", rows);
  std::printf("engine floor         %.2f s\n", floor);
  std::printf("solvane-cli run      %.2f s\n", run);
  std::printf("ratio                %.2f\n", run / floor);
  std::printf("solvane-cli peak RSS %.1f MB\n", peak_kb / 1024.0);
  fs::remove_all(folder);
  return 0;
}
