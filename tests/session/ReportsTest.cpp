/*
 * Checks the text made from a caught exception and the queue that hands out reports one at a time.
 * Failure rows each throw something, and the catch-all handler asks for its text. The queue test
 * walks one sequence in which every step depends on the state left by the one before.
 */
#include "session/Reports.h"

#include "platform/IntegerText.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

struct FailureCase {
  const char* name;
  std::function<void()> fail;
  std::string text;
};

class CurrentFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(CurrentFailureTest, NamesTheFailureForTheErrorBox) {
  // Stays empty if nothing is thrown, which fails the comparison because every row expects some
  // text.
  std::string text;
  try {
    GetParam().fail();
  } catch (...) {
    // Takes no argument, so it has to run inside the handler, while the exception is still the
    // current one.
    text = CurrentFailure();
  }
  EXPECT_EQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CurrentFailureTest,
    testing::Values(FailureCase{"conversion", [] { StrToInt("abc"); }, "'abc' ist kein gültiger Integerwert"},
                    // Kept whole past a NUL, which what() would cut.
                    FailureCase{"messageWithNul", [] { StrToInt(std::string("a\0b", 3)); },
                                std::string("'a") + '\0' + "b' ist kein gültiger Integerwert"},
                    FailureCase{"outOfMemory", [] { throw std::bad_alloc(); }, "Zu wenig Arbeitsspeicher"},
                    FailureCase{"standard", [] { throw std::runtime_error("Cannot write 'x'"); },
                                "Cannot write 'x'"},
                    FailureCase{"unknown", [] { throw 5; }, "Unbekannter Fehler"}),
    [](const testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

TEST(ReportQueueTest, ShowsEachReportOnceAndNeverOneInsideAnother) {
  ReportQueue reports;
  EXPECT_FALSE(reports.Begin());
  reports.Add("first");
  const auto shown = reports.Begin();
  ASSERT_TRUE(shown);
  // The text comes out with a full stop added to what was queued.
  EXPECT_EQ(*shown, "first.");
  EXPECT_TRUE(reports.Reporting());
  // Failures while a report is open wait for it.
  reports.Add("second");
  reports.Add("third");
  EXPECT_FALSE(reports.Begin());
  // Acknowledging closes the open report and returns the oldest waiting one, so reporting goes on
  // without another Begin.
  EXPECT_EQ(reports.Acknowledged(), "second.");
  EXPECT_TRUE(reports.Reporting());
  EXPECT_EQ(reports.Acknowledged(), "third.");
  EXPECT_FALSE(reports.Acknowledged());
  EXPECT_FALSE(reports.Reporting());
  EXPECT_FALSE(reports.Begin());
}

} // namespace
