// Diagnostics log: switches, line format, time truncation, text and quoted forms.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "logging_utils.h"

namespace corvane {
namespace {

// Per-category switches: board on, queue off; names absent from the table count as off.
const std::vector<std::pair<std::string, bool>> kCategories = {{"board", true}, {"queue", false}};

TEST(DebugLogSwitches, MasterSwitchAndCategoryTable) {
  EXPECT_TRUE(debug_category_enabled(true, kCategories, "board"));
  EXPECT_FALSE(debug_category_enabled(true, kCategories, "queue"));
  EXPECT_FALSE(debug_category_enabled(true, kCategories, "bord")) << "unknown category is off";
  EXPECT_FALSE(debug_category_enabled(false, kCategories, "board")) << "master switch off";
}

TEST(DebugLogLine, MessageAloneHasNoTrailingSpace) {
  // With no extra fields the line ends at the message; fields follow it separated by single
  // spaces.
  EXPECT_EQ(format_debug_line("14:03:07.512", "board", "connect_board called", {}),
            "[14:03:07.512] [board] connect_board called");
  EXPECT_EQ(
      format_debug_line("14:03:07.512", "board", "connect complete", {"mode=cyton8", "fs=250"}),
      "[14:03:07.512] [board] connect complete mode=cyton8 fs=250");
}

TEST(DebugLogLine, TimeIsTruncatedNotRounded) {
  // 999600 µs is 999.6 ms and prints .999 instead of rolling over to the next second; 1999 µs
  // gives .001, and hour 9 is padded to 09.
  EXPECT_EQ(format_log_time(14, 3, 7, 999600), "14:03:07.999");
  EXPECT_EQ(format_log_time(9, 5, 0, 1999), "09:05:00.001");
}

// Uses the built-in category settings: board and config are written, queue and unknown names are
// not, and each written line ends in a newline.
TEST(DebugLogLine, WritesThroughStdoutOnlyWhenEnabled) {
  testing::internal::CaptureStdout();
  debug_log("board", "connect_board called");
  debug_log("queue", "never written");
  debug_log("misspelt", "never written");
  debug_log("config", "board configuration finished", "daisy_detected=" + text_form(std::nullopt));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("] [board] connect_board called\n"), std::string::npos);
  EXPECT_EQ(out.find("never written"), std::string::npos);
  EXPECT_NE(out.find("] [config] board configuration finished daisy_detected=None\n"),
            std::string::npos);
}

TEST(TextForm, Values) {
  // Python-style spellings: True, False, None, and lists in brackets joined by comma and space.
  EXPECT_EQ(text_form(true), "True");
  EXPECT_EQ(text_form(false), "False");
  EXPECT_EQ(text_form(std::optional<bool>{}), "None");
  EXPECT_EQ(text_form(42), "42");
  EXPECT_EQ(text_form(std::vector<int>{1, 2, 3}), "[1, 2, 3]");
  EXPECT_EQ(text_form(std::string("cyton8")), "cyton8");
  // Whole values keep one decimal place; others print their digits as given here.
  EXPECT_EQ(real_text(4.0), "4.0");
  EXPECT_EQ(real_text(0.5), "0.5");
  EXPECT_EQ(real_text(235.25), "235.25");
}

TEST(QuotedForm, Cases) {
  // Single quotes unless the text holds a ' and no ", then double quotes; with both, single quotes
  // and \' escaped. Backslashes and control bytes are escaped too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"d", "'d'"},
      {"", "''"},
      {"a\\b", "'a\\\\b'"},
      {"line\nnext\r\t", "'line\\nnext\\r\\t'"},
      {std::string("x\x01y\x7f", 4), "'x\\x01y\\x7f'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"both\"", "'it\\'s \"both\"'"},
      {"16$$$", "'16$$$'"},
      // Stream bytes left ahead of a reply: escaped, not passed on as invalid UTF-8.
      {std::string("\xa0\x80\xff\xc0$$$", 7), "'\\xa0\\x80\\xff\\xc0$$$'"},
      // Valid UTF-8 is kept; a C1 control character, a truncated sequence, an overlong form and
      // an encoded surrogate are escaped.
      {"\xc2\xb5V", "'\xc2\xb5V'"},
      {"\xe2\x9c\x93 ok", "'\xe2\x9c\x93 ok'"},
      {"a\xc2\x85"
       "b",
       "'a\\x85b'"},
      {"\xe2\x9c", "'\\xe2\\x9c'"},
      {"\xc0\xafx", "'\\xc0\\xafx'"},
      {"\xed\xa0\x80", "'\\xed\\xa0\\x80'"},
  };
  // The "a\xc2\x85" "b" split keeps b out of the hex escape, which in C++ would otherwise swallow
  // every following hex digit.
  for (const auto& [text, expected] : cases) EXPECT_EQ(quoted_form(text), expected) << text;
}

TEST(ConsoleLine, LinesFromTwoThreadsNeverInterleave) {
  // Each thread writes 200 lines of 200 identical characters; any mixed write would show as a line
  // that is neither a nor b, or a count other than 400.
  testing::internal::CaptureStdout();
  const std::string a(200, 'a');
  const std::string b(200, 'b');
  std::thread first([&] {
    for (int i = 0; i < 200; ++i) console_line(a);
  });
  std::thread second([&] {
    for (int i = 0; i < 200; ++i) console_line(b);
  });
  first.join();
  second.join();
  std::istringstream out(testing::internal::GetCapturedStdout());
  std::string line;
  int lines = 0;
  while (std::getline(out, line)) {
    EXPECT_TRUE(line == a || line == b);
    ++lines;
  }
  EXPECT_EQ(lines, 400);
}

}  // namespace
}  // namespace corvane
