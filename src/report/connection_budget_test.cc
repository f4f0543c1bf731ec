#include "report/connection_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace throva {

namespace {

// A real client's twelve phases, with a note or failure lines after each
// of its six sending phases, are all shown.
TEST(ConnectionBudget, ARealRunIsShownWhole) {
  for (int extra : {0, 1, 2}) {
    SCOPED_TRACE("extra lines per sending phase: " + std::to_string(extra));
    ConnectionBudget budget;
    for (int size = 0; size < 6; ++size) {
      ASSERT_TRUE(budget.begin_phase(1));
      EXPECT_TRUE(budget.shown());
      budget.add_lines(1);
      ASSERT_TRUE(budget.begin_phase(10));
      EXPECT_TRUE(budget.shown());
      budget.add_lines(1 + extra);
    }
    EXPECT_LE(budget.lines(), PHASE_LINES);
  }
}

// Whatever mix of phases a peer asks for, the shown ones stay within their
// lines, the first one not shown is told once and none after it is shown
// (phases that print nothing take no lines and are never hushed), and the
// request after the last phase is refused.
TEST(ConnectionBudget, PhasesStayWithinTheirLinesAndEndAtTheBound) {
  struct Case {
    const char* name;
    int most_lines;  // per phase, all of them printed when shown
    int hushes;      // phases told as not shown
  } cases[] = {{"one-line phases", 1, 1},
               {"phases with a note", 2, 1},
               {"sending with failures", 10, 1},
               {"count requests that print nothing", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionBudget budget;
    int hushed = 0;
    bool shown_after_hush = false;
    for (int phase = 0; phase < CONNECTION_PHASES; ++phase) {
      ASSERT_TRUE(budget.begin_phase(c.most_lines));
      if (budget.just_hushed()) ++hushed;
      if (hushed > 0 && budget.shown()) shown_after_hush = true;
      if (budget.shown()) budget.add_lines(c.most_lines);
    }
    EXPECT_LE(budget.lines(), PHASE_LINES);
    EXPECT_EQ(hushed, c.hushes);
    EXPECT_FALSE(shown_after_hush);
    EXPECT_FALSE(budget.begin_phase(c.most_lines));
    EXPECT_FALSE(budget.begin_phase(0));
    EXPECT_EQ(budget.phases(), CONNECTION_PHASES);
  }
}

}  // namespace

}  // namespace throva
