// bench_codes: prints the codes of a benchmark workbook's column A, one a
// line, as UTF-8: the header, N - 2 codes of the benchmark's mix from a
// fixed seed, every 16th of them a long one (several codes run together,
// which fills the columns far to the right), and END.
//
//   bench_codes --rows N [--seed S]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/code_mix.h"

int main(int argc, char** argv) {
  int rows = 0;
  unsigned seed = 20261221;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) {
      seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
  }
  if (rows < 2) {
    std::fputs("usage: bench_codes --rows N [--seed S]\n", stderr);
    return 2;
  }
  solvane::bench::CodeMix mix(seed);
  std::puts("Terrain Code");
  for (int row = 2; row < rows; ++row) {
    std::string code = mix.Next();
    if (row % 16 == 0) {
      for (int part = 0; part < 3; ++part) code += mix.Next();
    }
    std::puts(code.c_str());
  }
  std::puts("END");
  return 0;
}
