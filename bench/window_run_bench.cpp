// The run from the analysis window against the command-line run.
//
//   window_run_bench [--rows N] [--repeat K] [--format xls|xlsx|both] [--cli PATH]
//   window_run_bench --postings N [--repeat K]
//
// Makes a workbook of N rows (32,767 by default: a header, mixed codes from a
// fixed seed, END in the last row) in each format asked for (both by
// default: an Excel 97-2003 .xls and an .xlsx of the same rows) and measures
// each K times, alternately:
//   cli:    the whole `solvane-cli run` of the workbook, as a process;
//   window: in this process, the analysis window in a workspace on fresh
//           engines chosen as solvane-cli run chooses them (by the file's
//           content), the workbook picked and Analyze clicked, timed from
//           the click to the engines' end (which stops an office process,
//           as the command's exit does). The status box shows the messages
//           as a user sees them, and the last one is on screen when the
//           click returns.
// For each workbook it prints the engine it went to, the median of each
// run, their ratio, and the window run's click alone. The .xls is picked in
// the window's file list, which lists .xls files only; the .xlsx is given to
// the window as its pick directly.
//
// The window draws where QT_QPA_PLATFORM says: under a real X server
// (xvfb-run with QT_QPA_PLATFORM=xcb, as scripts/bench runs it) the X
// server's share of the drawing is counted, as on a user's desktop; without
// it, offscreen.
//
// With --postings it measures the status box alone: N row messages posted
// through the window's status log and the box brought up to date after the
// last, no workbook; it prints the median time of one posting over K rounds.
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/frm_terrain.h"
#include "analysis/status_box.h"
#include "bench/cli_timing.h"
#include "bench/make_workbook.h"
#include "platform/entry.h"
#include "sheet/engines.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Removes the copies that runs left, so that every run meets the same folder.
void RemoveCopies(const fs::path& folder, const std::vector<fs::path>& keep) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (std::find(keep.begin(), keep.end(), entry.path()) == keep.end()) {
      fs::remove_all(entry.path());
    }
  }
}

struct WindowTimes {
  double whole = 0;  // click to the engines' end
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
    std::unique_ptr<solvane::sheet::Workbooks> engine = solvane::sheet::MakeWorkbooks();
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
    const QList<QListWidgetItem*> listed =
        files->findItems(QString::fromStdString(workbook.filename().string()), Qt::MatchExactly);
    if (!listed.isEmpty()) {
      files->setCurrentItem(listed.first());
    } else {
      frm.state().SourceFolder = workbook.parent_path().string() + "/";
      frm.state().SourceName = workbook.filename().string();
    }
    // What the window drew so far reaches the screen before the clock starts.
    QApplication::processEvents();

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
// does, brings the box up to date after the last, and returns the seconds
// per posting.
double TimePostings(int count) {
  solvane::SystemClock clock;
  const std::unique_ptr<solvane::sheet::Workbooks> engine =
      solvane::sheet::MakeWorkbooks();  // never used: no workbook is opened
  QMainWindow main;
  solvane::frmTerrain frm(ShowWorkspace(main), *engine, clock);
  frm.Show();
  QApplication::processEvents();
  auto* box = frm.subWindow()->findChild<solvane::StatusBox*>(QStringLiteral("tbStatus"));
  solvane::MessageLog& log = frm.state().StatusLog;
  const Steady::time_point start = Steady::now();
  for (int row = 1; row <= count; ++row) {
    log.Add(u"...row: " + std::u16string(QString::number(row).toStdU16String()));
  }
  box->catchUp();
  return solvane::bench::Seconds(Steady::now() - start) / count;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  int rows = 32767;
  int repeat = 3;
  int postings = 0;
  std::string format = "both";
  std::string cli = SOLVANE_CLI;
  for (int i = 1; i < argc; i += 2) {
    const bool valued = i + 1 < argc;
    if (valued && std::strcmp(argv[i], "--rows") == 0) {
      rows = std::max(2, std::atoi(argv[i + 1]));
    } else if (valued && std::strcmp(argv[i], "--repeat") == 0) {
      repeat = std::max(1, std::atoi(argv[i + 1]));
    } else if (valued && std::strcmp(argv[i], "--cli") == 0) {
      cli = argv[i + 1];
    } else if (valued && std::strcmp(argv[i], "--postings") == 0) {
      postings = std::max(1, std::atoi(argv[i + 1]));
    } else if (valued && std::strcmp(argv[i], "--format") == 0 &&
               (std::strcmp(argv[i + 1], "xls") == 0 || std::strcmp(argv[i + 1], "xlsx") == 0 ||
                std::strcmp(argv[i + 1], "both") == 0)) {
      format = argv[i + 1];
    } else {
      std::fprintf(stderr,
                   "usage: window_run_bench [--rows N] [--repeat K] [--format xls|xlsx|both] "
                   "[--cli PATH]\n       window_run_bench --postings N [--repeat K]\n");
      return 2;
    }
  }
  std::printf("display               %s\n", qPrintable(QGuiApplication::platformName()));
  if (postings > 0) {
    std::vector<double> each;
    for (int i = 0; i < repeat; ++i) each.push_back(TimePostings(postings));
    std::printf("postings              %d\n", postings);
    std::printf("one posting           %.2f us\n", Median(each) * 1e6);
    return 0;
  }

  std::error_code error;
  const fs::path folder =
      solvane::platform::MakeUniquePrivateFolder("/tmp/solvane-window-bench.", error);
  if (folder.empty()) {
    std::fprintf(stderr, "no folder for the benchmark: %s\n", error.message().c_str());
    return 1;
  }
  std::vector<fs::path> workbooks;
  for (const char* extension : {"xls", "xlsx"}) {
    if (format == "both" || format == extension) {
      workbooks.push_back(folder / (std::string("bench.") + extension));
      solvane::bench::MakeWorkbook(workbooks.back().string(), rows, 20261221);
    }
  }
  std::printf("rows                  %d\n", rows);
  std::printf("runs of each          %d\n", repeat);
  for (const fs::path& workbook : workbooks) {
    std::vector<double> cli_runs, window_runs, clicks;
    for (int i = 0; i < repeat; ++i) {
      cli_runs.push_back(solvane::bench::TimeCliRun(cli, workbook.string()).seconds);
      RemoveCopies(folder, workbooks);
      const WindowTimes window = TimeWindow(workbook);
      window_runs.push_back(window.whole);
      clicks.push_back(window.click);
      RemoveCopies(folder, workbooks);
    }
    const double cli_median = Median(cli_runs);
    const double window_median = Median(window_runs);
    std::printf("%s, %s engine\n", workbook.filename().c_str(),
                solvane::sheet::EngineFor(workbook.string()).c_str());
    std::printf("  solvane-cli run     %.2f s\n", cli_median);
    std::printf("  window run          %.2f s\n", window_median);
    std::printf("    of it, the click  %.2f s\n", Median(clicks));
    std::printf("  ratio window / cli  %.2f\n", window_median / cli_median);
  }
  fs::remove_all(folder);
  return 0;
}
