// The whole run against the least any run through the office engine costs.
//
//   run_bench [--rows N] [--cli PATH]
//
// Makes an .xls workbook of N rows (32,767 by default: a header, mixed codes
// from a fixed seed, END in the last row) and measures, side by side:
//   floor:  a fresh office process started, the workbook opened and stored
//           under a new name unchanged, the process ended;
//   xls:    the whole `solvane-cli run` of the same workbook, as a process,
//           on the default engine (the xls engine, no office);
//   office: the same run forced to the office engine.
// It prints the times, each run's ratio to the floor, and the peak memory of
// solvane-cli's own process (not the office's), then the whole run of the
// bundled 20-row example (best and median of 20).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
  // Each run on a copy of its own, so that no two copies share a stamp.
  int runs = 0;
  auto fresh = [&] {
    const fs::path place = folder / ("run" + std::to_string(++runs));
    fs::create_directory(place);
    fs::copy_file(workbook, place / workbook.filename());
    return (place / workbook.filename()).string();
  };
  // The best of three: a run this short is easily disturbed.
  solvane::bench::CliRun xls = solvane::bench::TimeCliRun(cli, fresh());
  for (int i = 0; i < 2; ++i) {
    const solvane::bench::CliRun again = solvane::bench::TimeCliRun(cli, fresh());
    if (again.seconds < xls.seconds) xls = again;
  }
  const solvane::bench::CliRun office =
      solvane::bench::TimeCliRun(cli, fresh(), {"--engine", "office"});
  std::printf("rows                        %d\n", rows);
  std::printf("office floor                %.2f s\n", floor);
  std::printf("solvane-cli run, xls        %.3f s  (%.3f of the floor), peak RSS %.1f MB\n",
              xls.seconds, xls.seconds / floor, xls.peak_kb / 1024.0);
  std::printf("solvane-cli run, office     %.2f s  (%.2f of the floor), peak RSS %.1f MB\n",
              office.seconds, office.seconds / floor, office.peak_kb / 1024.0);

  // The bundled example, as a user runs it.
  const fs::path example = folder / "example";
  fs::create_directory(example);
  std::vector<double> times;
  for (int i = 0; i < 20; ++i) {
    fs::create_directory(example / std::to_string(i));
    const fs::path copy = example / std::to_string(i) / "survey.xls";
    fs::copy_file(SOLVANE_EXAMPLE, copy);
    times.push_back(solvane::bench::TimeCliRun(cli, copy.string()).seconds);
  }
  std::sort(times.begin(), times.end());
  std::printf("example (20 rows), xls      best %.1f ms, median %.1f ms\n", times.front() * 1000,
              times[times.size() / 2] * 1000);
  fs::remove_all(folder);
  return 0;
}
