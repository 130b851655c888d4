#include "sheet/pending_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "interpret/error.h"

namespace solvane::sheet {
namespace {

using Model = std::map<std::pair<int, int>, std::variant<double, std::u16string>>;  // row, column

// Every row in order and every cell of a row in column order, each as last
// written, and each cell found alone.
void ExpectHolds(const PendingRows& pending, const Model& model) {
  Model seen;
  std::uint32_t last_row = 0;
  for (const auto& [row, cells] : pending) {
    EXPECT_GT(row, last_row);
    last_row = row;
    int last_column = 0;
    for (const PendingCell cell : cells) {
      EXPECT_GT(cell.column, last_column) << "row " << row;
      last_column = cell.column;
      seen[{static_cast<int>(row), cell.column}] =
          cell.is_text ? std::variant<double, std::u16string>(std::u16string(cell.text))
                       : cell.number;
      const auto found = cells.Find(cell.column);
      ASSERT_TRUE(found);
      EXPECT_EQ(found->text, cell.text);
    }
  }
  EXPECT_EQ(seen, model);
  for (const auto& [at, value] : model) {
    const auto found = pending.Find({at.second, at.first});
    ASSERT_TRUE(found) << at.first << "," << at.second;
    if (const auto* text = std::get_if<std::u16string>(&value)) {
      EXPECT_TRUE(found->is_text);
      EXPECT_EQ(found->text, *text);
    } else {
      EXPECT_FALSE(found->is_text);
      EXPECT_EQ(found->number, std::get<double>(value));
    }
  }
}

// Writes as a run makes them (row after row, each cell several times, short
// and long texts) and as other writers may (back to an earlier row, columns
// outside B to CE, a text read back from the buffer), against a plain map,
// with the rows looked at between the writes now and then.
TEST(PendingRows, HoldsTheLastWriteOfEachCell) {
  for (const bool in_order : {true, false}) {
    std::mt19937 random(in_order ? 7 : 11);
    auto pick = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    PendingRows pending;
    Model model;
    int row = 1;
    for (int i = 0; i < 20000; ++i) {
      if (pick(0, 9) == 0) row = in_order ? row + 1 : pick(1, 40);
      const int column = pick(0, 19) == 0 ? pick(1, 300) : pick(2, 83);
      const int kind = pick(0, 3);
      if (kind == 0) {
        const double number = pick(-1000, 1000) / 4.0;
        pending.Write({column, row}, number);
        model[{row, column}] = number;
      } else if (kind == 3 && !model.empty()) {
        // A text the buffer holds, written again elsewhere.
        const auto& [at, value] =
            *std::next(model.begin(), pick(0, static_cast<int>(model.size()) - 1));
        const auto found = pending.Find({at.second, at.first});
        ASSERT_TRUE(found);
        if (!found->is_text) continue;
        const std::u16string expected(found->text);
        pending.Write({column, row}, found->text);
        model[{row, column}] = expected;
      } else {
        std::u16string text(static_cast<std::size_t>(pick(0, kind == 1 ? 12 : 40)), u'a');
        for (char16_t& c : text) c = static_cast<char16_t>(u'A' + pick(0, 25));
        pending.Write({column, row}, std::u16string_view(text));
        model[{row, column}] = text;
      }
      if (pick(0, 499) == 0) ExpectHolds(pending, model);
    }
    ExpectHolds(pending, model);
    std::set<int> rows;
    for (const auto& [at, value] : model) rows.insert(at.first);
    EXPECT_EQ(pending.size(), rows.size());
    pending.clear();
    EXPECT_TRUE(pending.empty());
    ExpectHolds(pending, {});
  }
}

TEST(PendingRows, RefusesANumberNoWorkbookHoldsAndReplacesLoneSurrogates) {
  PendingRows pending;
  pending.Write({2, 3}, 1.5);
  for (const double number : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    try {
      pending.Write({2, 3}, number);
      FAIL() << "written";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), kErrEngine);
    }
    try {
      pending.Write({5, 9}, number);
      FAIL() << "written";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), kErrEngine);
    }
  }
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  pending.Write({3, 3}, std::u16string_view(lone));
  ExpectHolds(pending, {{{3, 2}, 1.5}, {{3, 3}, u"a\uFFFDb"}});
  EXPECT_EQ(AsRead(*pending.Find({3, 3})), CellValue(std::u16string(u"a\uFFFDb")));
}

}  // namespace
}  // namespace solvane::sheet
