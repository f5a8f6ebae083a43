/*
 * Checks how a number is read from the start of a settings text, and how a timeout read that way
 * is accepted or refused with a printed error.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "tests/support/work_folder.h"
#include "tests/support/stdout_capture.h"

namespace {

// Leading blanks and one sign are taken, but a blank after the sign ends the number, so " - 5"
// gives 0. Too large a value stops at the limit: 99999999999 gives 2147483647.
TEST(DecimalValue, ReadsFromTheStartAndStopsAtTheFirstOtherCharacter) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"15", 15},   {"  7", 7},       {"\t-3x", -3}, {"+42", 42},  {"12ab3", 12},
      {"", 0},      {"abc", 0},       {"-", 0},      {" - 5", 0},  {"0099", 99},
      {"2147483647", 2147483647},     {"99999999999", 2147483647}, {"-2147483648", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(DecimalValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(LoadTimeout, AcceptsZeroToNinetyNineAndNamesTheTimeoutOtherwise) {
  struct Case {
    const char* text;
    int result;
    int32_t value;
  } cases[] = {{"0", 1, 0}, {"99", 1, 99}, {"none", 1, 0}, {"100", 0, 100}, {"-1", 0, -1}};
  for (const Case& c : cases) {
    char field[4];
    // No case expects 12345, so the check shows that value is written even on refusal: "100"
    // returns 0 yet leaves 100.
    int32_t value = 12345;
    CaptureStdout();
    int result = LoadTimeout(field, value, c.text, "Error: 0 <= x_timeout <= 99 in get-file_path()");
    std::string printed = CapturedStdout();
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(printed, c.result ? "" : ConsoleText("Error: 0 <= x_timeout <= 99 in get-file_path()\n"))
        << c.text;
  }
}

}  // namespace
