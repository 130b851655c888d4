// The copies the xls, xlsx and ods fuzz targets write, for readers we did
// not write to check (read_back.py):
//   fuzz_copies xls|xlsx|ods FOLDER INPUT...
// runs each INPUT through its target's round (FuzzOne) and keeps the copy
// the round saved last as FOLDER/N.copy, N the input's place among the
// inputs from 0; an input the engine refuses or declines leaves none. A
// fault of a round is told on standard error, and the program goes on with
// the next input and ends with status 1.
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "sheet/ods/fuzz/fuzz_one.h"
#include "sheet/testing/scratch.h"
#include "sheet/xls/fuzz/fuzz_one.h"
#include "sheet/xlsx/fuzz/fuzz_one.h"

int main(int argc, char** argv) {
  const std::string_view format = argc > 1 ? argv[1] : "";
  if (argc < 3 || (format != "xls" && format != "xlsx" && format != "ods")) {
    std::cerr << "usage: fuzz_copies xls|xlsx|ods FOLDER INPUT...\n";
    return 2;
  }
  const std::string folder = argv[2];
  int status = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string input = argv[i];
    const std::string copy = folder + "/" + std::to_string(i - 3) + ".copy";
    try {
      const std::string bytes = solvane::testing_files::ReadScratchFile(input);
      if (format == "xls") {
        solvane::sheet::xls::FuzzOne(bytes, copy);
      } else if (format == "xlsx") {
        solvane::sheet::xlsx::FuzzOne(bytes, copy);
      } else {
        solvane::sheet::ods::FuzzOne(bytes, copy);
      }
    } catch (const std::exception& e) {
      std::cerr << input << ": " << e.what() << "\n";
      status = 1;
    }
  }
  return status;
}
