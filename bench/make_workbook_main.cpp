// make_workbook: writes a benchmark workbook or the bundled example.
//
//   make_workbook --rows N [--seed S] PATH
//   make_workbook --example PATH
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/make_workbook.h"
#include "interpret/error.h"

int main(int argc, char** argv) {
  int rows = 0;
  unsigned seed = 20261221;
  bool example = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, which the check on rows below then turns into
      // the usage message.
      rows = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--example") == 0) {
      example = true;
    } else {
      path = argv[i];
    }
  }
  // Two rows is the least that holds the header and END. The example has a fixed list of rows, so
  // --example needs no --rows and ignores one that is given.
  if (path.empty() || (!example && rows < 2)) {
    std::fputs("usage: make_workbook --rows N [--seed S] PATH | --example PATH\n", stderr);
    return 2;
  }
  try {
    if (example) {
      solvane::bench::MakeExampleWorkbook(path);
    } else {
      solvane::bench::MakeWorkbook(path, rows, seed);
    }
  } catch (const solvane::Error& e) {
    std::fprintf(stderr, "make_workbook: %s: error %d: %s\n", path.c_str(), e.number(),
                 e.description().c_str());
    // Exit status 1 means the workbook could not be made; 2 means the command line was wrong.
    return 1;
  }
  return 0;
}
