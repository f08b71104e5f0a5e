// Console output of Corvane EEG: the category-switched diagnostics log, the text and quoted forms
// of values, and whole-line console writes. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

// Writes one line (a newline is appended) to standard output as a whole: lines written by two
// threads never interleave.
void console_line(std::string_view text);

// The quoted form of a command or board reply: 'd', "it's", '\n' and so on.
std::string quoted_form(std::string_view text);

// A real written with at least one decimal and no more digits than it needs: 4.0, 0.5, 13.25.
std::string real_text(double value);

// Plain text forms of values joined into a diagnostics line.
inline std::string text_form(const std::string& value) {
  return value;
}
inline std::string text_form(std::string_view value) {
  return std::string(value);
}
inline std::string text_form(const char* value) {
  return value;
}
inline std::string text_form(bool value) {
  return value ? "True" : "False";
}
inline std::string text_form(std::nullopt_t) {
  return "None";
}
template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
std::string text_form(T value) {
  return std::to_string(value);
}
template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
std::string text_form(T value) {
  return real_text(static_cast<double>(value));
}
template <typename T>
std::string text_form(const std::optional<T>& value) {
  return value ? text_form(*value) : std::string("None");
}
template <typename T>
std::string text_form(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += text_form(values[i]);
  }
  return out + "]";
}

// Local wall-clock time of day as HH:MM:SS.mmm, milliseconds truncated from the microseconds.
std::string format_log_time(int hours, int minutes, int seconds, int microseconds);
std::string current_log_time();

// The switch rule of the log: the master switch, then the category's own switch (a category that
// is not listed counts as off).
bool debug_category_enabled(bool debug_mode,
                            const std::vector<std::pair<std::string, bool>>& categories,
                            std::string_view category);

// "[{time}] [{category}] {message}", with the values' text forms after the message.
std::string format_debug_line(std::string_view time, std::string_view category,
                              std::string_view message, const std::vector<std::string>& values);

// The configured switches of the application.
bool debug_category_enabled(std::string_view category);
void write_debug_line(std::string_view category, std::string_view message,
                      const std::vector<std::string>& values);

// Writes at most one diagnostics line: debug_log("board", "connect complete", "fs=250").
template <typename... Values>
void debug_log(std::string_view category, std::string_view message, const Values&... values) {
  if (!debug_category_enabled(category)) return;
  write_debug_line(category, message, std::vector<std::string>{text_form(values)...});
}

}  // namespace corvane
