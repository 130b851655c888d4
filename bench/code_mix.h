// A fixed-seed mix of terrain codes for benchmarks and the example workbook:
// mostly codes of the usual shapes, some that do not fit and get "Check Code".
#ifndef SOLVANE_BENCH_CODE_MIX_H_
#define SOLVANE_BENCH_CODE_MIX_H_

#include <random>
#include <string>

namespace solvane::bench {

class CodeMix {
 public:
  explicit CodeMix(unsigned seed) : random_(seed) {}

  // The next code, as a cell would hold it (spaces included now and then).
  std::string Next() {
    const int kind = Pick(0, 9);
    if (kind == 9) return Failing();
    std::string code;
    if (Pick(0, 2) > 0) code += Digit();
    if (Pick(0, 5) == 0) code += '/';
    for (int i = Pick(0, 3); i > 0; --i) code += Lower();
    code += Upper();
    if (Pick(0, 1)) code += Upper();
    for (int i = Pick(0, 2); i > 0; --i) code += Lower();
    if (Pick(0, 3) == 0) {
      code += '/';
      code += Upper();
      code += Lower();
    }
    if (Pick(0, 2) == 0) {
      code += '-';
      for (int group = Pick(1, 3); group > 0; --group) {
        code += UpperNotAI();
        if (Pick(0, 1)) code += Upper();
        if (Pick(0, 1)) code += Digit();
        for (int i = Pick(0, 2); i > 0; --i) code += Lower();
      }
    }
    if (Pick(0, 7) == 0)
      code.insert(code.begin() + Pick(0, static_cast<int>(code.size())), ' ');
    return code;
  }

 private:
  std::string Failing() {
    static const char* const kShapes[] = {"123",        "M/",    "sgFGt//Mv", "Mv-",
                                          "sM-RVFBGHJ", "4M-AI", "2-R"};
    return kShapes[Pick(0, 6)];
  }
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  char Digit() { return static_cast<char>('1' + Pick(0, 8)); }
  char Lower() { return static_cast<char>('a' + Pick(0, 25)); }
  char Upper() { return static_cast<char>('A' + Pick(0, 25)); }
  char UpperNotAI() {
    char c;
    do c = Upper();
    while (c == 'A' || c == 'I');
    return c;
  }

  std::mt19937 random_;
};

}  // namespace solvane::bench

#endif  // SOLVANE_BENCH_CODE_MIX_H_
