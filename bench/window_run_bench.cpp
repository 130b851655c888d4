// The run from the analysis window against the command-line run.
//
//   window_run_bench [--rows N] [--repeat K] [--cli PATH]
//   window_run_bench --postings N [--repeat K]
//
// Makes a workbook of N rows (32,767 by default: a header, mixed codes from a
// fixed seed, END in the last row) and measures K times each, alternately:
//   cli:    the whole `solvane-cli run` of the workbook, as a process;
//   window: in this process, the analysis window in a workspace on a fresh
//           office engine, the workbook picked in its file list and Analyze
//           clicked, timed from the click (which starts the office) to the
//           engine's end (which stops it, as the command's exit does). Every
//           status message is posted and painted as it comes.
// It prints the median of each, their ratio, and the window run's click
// alone. The window paints offscreen unless QT_QPA_PLATFORM names another
// platform (xcb under xvfb-run, to include the X server).
//
// With --postings it measures the status box alone: N row messages posted
// through the window's status log, each painted, no office; it prints the
// median time of one posting over K rounds.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

#include "analysis/frm_terrain.h"
#include "sheet/office/office_engine.h"
#include "bench/cli_timing.h"
#include "bench/make_workbook.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Removes the copies that runs left, so that every run meets the same folder.
void RemoveCopies(const fs::path& folder, const fs::path& keep) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path() != keep) fs::remove_all(entry.path());
  }
}

struct WindowTimes {
  double whole = 0;  // click to the engine's end
  double click = 0;  // the click alone
};

// A main window with a workspace for the analysis window, on screen.
QMdiArea* ShowWorkspace(QMainWindow& main) {
  auto* area = new QMdiArea;
  main.setCentralWidget(area);
  main.resize(433, 433);
  main.show();
  QApplication::processEvents();
  return area;
}

WindowTimes TimeWindow(const fs::path& workbook) {
  WindowTimes times;
  solvane::SystemClock clock;
  QMainWindow main;
  QMdiArea* area = ShowWorkspace(main);

  bool failed = false;
  Steady::time_point start;
  {
    auto engine = std::make_unique<solvane::sheet::OfficeWorkbooks>();
    solvane::frmTerrain frm(area, *engine, clock);
    frm.setMessageBox([&failed](QWidget*, const QString& text) {
      std::fprintf(stderr, "%s\n", qPrintable(text));
      failed = true;
    });
    QDir::setCurrent(QString::fromStdString(workbook.parent_path().string()));
    frm.Show();
    QApplication::processEvents();
    QWidget* form = frm.subWindow()->widget();
    auto* files = form->findChild<QListWidget*>(QStringLiteral("lbFile"));
    files->setCurrentItem(files->findItems(QStringLiteral("bench.xls"), Qt::MatchExactly).first());

    start = Steady::now();
    form->findChild<QPushButton*>(QStringLiteral("cmdAnal"))->click();
    times.click = solvane::bench::Seconds(Steady::now() - start);
    engine.reset();
  }
  times.whole = solvane::bench::Seconds(Steady::now() - start);
  if (failed) std::exit(1);
  return times;
}

// Posts `count` row messages through the window's status log, as a run
// does, and returns the seconds per posting (each one painted).
double TimePostings(int count) {
  solvane::SystemClock clock;
  solvane::sheet::OfficeWorkbooks engine;  // never used: the office does not start
  QMainWindow main;
  solvane::frmTerrain frm(ShowWorkspace(main), engine, clock);
  frm.Show();
  QApplication::processEvents();
  solvane::MessageLog& log = frm.state().StatusLog;
  const Steady::time_point start = Steady::now();
  for (int row = 1; row <= count; ++row) {
    log.Add(u"...row: " + std::u16string(QString::number(row).toStdU16String()));
  }
  return solvane::bench::Seconds(Steady::now() - start) / count;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  int rows = 32767;
  int repeat = 3;
  int postings = 0;
  std::string cli = SOLVANE_CLI;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--cli") == 0) cli = argv[i + 1];
    if (std::strcmp(argv[i], "--postings") == 0) postings = std::max(1, std::atoi(argv[i + 1]));
  }
  if (postings > 0) {
    std::vector<double> each;
    for (int i = 0; i < repeat; ++i) each.push_back(TimePostings(postings));
    std::printf("postings              %d\n", postings);
    std::printf("one posting           %.1f us\n", Median(each) * 1e6);
    return 0;
  }
  char pattern[] = "/tmp/solvane-window-bench.XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  const fs::path workbook = folder / "bench.xls";
  solvane::bench::MakeWorkbook(workbook.string(), rows, 20261221);

  std::vector<double> cli_runs, window_runs, clicks;
  for (int i = 0; i < repeat; ++i) {
    cli_runs.push_back(solvane::bench::TimeCliRun(cli, workbook.string()).seconds);
    RemoveCopies(folder, workbook);
    const WindowTimes window = TimeWindow(workbook);
    window_runs.push_back(window.whole);
    clicks.push_back(window.click);
    RemoveCopies(folder, workbook);
  }
  const double cli_median = Median(cli_runs);
  const double window_median = Median(window_runs);
  std::printf("rows                  %d\n", rows);
  std::printf("runs of each          %d\n", repeat);
  std::printf("solvane-cli run       %.2f s\n", cli_median);
  std::printf("window run            %.2f s\n", window_median);
  std::printf("  of it, the click    %.2f s\n", Median(clicks));
  std::printf("ratio window / cli    %.2f\n", window_median / cli_median);
  fs::remove_all(folder);
  return 0;
}
