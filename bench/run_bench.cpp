// The whole run against the least any run through the office engine costs.
//
//   run_bench [--rows N] [--cli PATH]
//
// Makes an .xls workbook of N rows (32,767 by default: a header, mixed codes
// from a fixed seed, END in the last row), and the same workbook as .xlsx
// and as .ods, stored from the .xls by the office as a user's Excel or
// LibreOffice would have it. For each of the three it measures, side by
// side:
//   floor:  a fresh office process started, the workbook opened and stored
//           under a new name unchanged, the process ended;
//   run:    the whole `solvane-cli run` of the workbook, as a process, on the
//           default engine (the xls, xlsx and ods engines; no office);
//   office: the same run forced to the office engine.
// It prints the times, each run's ratio to the floor of its own workbook, and
// the peak memory of solvane-cli's own process (not the office's), then the
// whole run of the bundled 20-row example, .xls, .xlsx and .ods (best and
// median of 20 each).
//
// What the maintainers aim at, read off the output rather than checked
// here: the .xlsx and .ods runs at most 0.15 of their floors and 150 MB at
// their peaks, the .xlsx and .ods examples under 50 ms.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/cli_timing.h"
#include "bench/make_workbook.h"
#include "platform/entry.h"
#include "sheet/office/office_engine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using solvane::bench::CliRun;
using solvane::bench::TimeCliRun;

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

// Each run on a copy of its own, in a folder of its own, so that no two
// copies share a stamp.
class Copies {
 public:
  explicit Copies(fs::path folder) : folder_(std::move(folder)) {}
  std::string Fresh(const fs::path& workbook) {
    const fs::path place = folder_ / ("run" + std::to_string(++runs_));
    fs::create_directory(place);
    fs::copy_file(workbook, place / workbook.filename());
    return (place / workbook.filename()).string();
  }

 private:
  fs::path folder_;
  int runs_ = 0;
};

// The floor, the run on the default engine (the one named as the format
// is) and the run on the office engine, of one workbook.
void Measure(const std::string& cli, const fs::path& workbook, const char* format,
             const fs::path& folder, Copies& copies) {
  const double floor = TimeFloor(workbook, folder);
  // The best of three: a run this short is easily disturbed.
  CliRun run = TimeCliRun(cli, copies.Fresh(workbook));
  for (int i = 0; i < 2; ++i) {
    const CliRun again = TimeCliRun(cli, copies.Fresh(workbook));
    if (again.seconds < run.seconds) run = again;
  }
  const CliRun office = TimeCliRun(cli, copies.Fresh(workbook), {"--engine", "office"});
  std::printf("%-5s office floor                 %.2f s\n", format, floor);
  std::printf("%-5s solvane-cli run, %-6s      %.3f s  (%.3f of the floor), peak RSS %.1f MB\n",
              format, format, run.seconds, run.seconds / floor, run.peak_kb / 1024.0);
  std::printf("%-5s solvane-cli run, office      %.2f s  (%.2f of the floor), peak RSS %.1f MB\n",
              format, office.seconds, office.seconds / floor, office.peak_kb / 1024.0);
}

// The bundled example, as a user runs it: the best and the median of 20.
void MeasureExample(const std::string& cli, const fs::path& example, const char* format,
                    Copies& copies) {
  std::vector<double> times;
  for (int i = 0; i < 20; ++i) times.push_back(TimeCliRun(cli, copies.Fresh(example)).seconds);
  std::sort(times.begin(), times.end());
  std::printf("example (20 rows), %-5s           best %.1f ms, median %.1f ms\n", format,
              times.front() * 1000, times[times.size() / 2] * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 32767;
  std::string cli = SOLVANE_CLI;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--cli") == 0) cli = argv[i + 1];
  }
  std::error_code error;
  const fs::path folder = solvane::platform::MakeUniquePrivateFolder("/tmp/solvane-bench.", error);
  const fs::path xls = folder / "bench.xls";
  const fs::path xlsx = folder / "bench.xlsx";
  const fs::path ods = folder / "bench.ods";
  solvane::bench::MakeWorkbook(xls.string(), rows, 20261221);
  {
    solvane::sheet::OfficeWorkbooks office;
    office.Convert(xls.string(), xlsx.string());
    office.Convert(xls.string(), ods.string());
  }

  Copies copies(folder);
  std::printf("rows                               %d\n", rows);
  Measure(cli, xls, "xls", folder, copies);
  Measure(cli, xlsx, "xlsx", folder, copies);
  Measure(cli, ods, "ods", folder, copies);
  MeasureExample(cli, SOLVANE_EXAMPLE_XLS, "xls", copies);
  MeasureExample(cli, SOLVANE_EXAMPLE_XLSX, "xlsx", copies);
  MeasureExample(cli, SOLVANE_EXAMPLE_ODS, "ods", copies);
  fs::remove_all(folder);
  return 0;
}
