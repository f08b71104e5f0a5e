// Console writes and the diagnostics log.
#include "logging_utils.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "config.h"

namespace corvane {

namespace {
std::mutex& console_mutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

void console_line(std::string_view text) {
  std::lock_guard<std::mutex> lock(console_mutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string quoted_form(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\'' && quote == '\'') {
      out += "\\'";
    } else if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

std::string real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  std::string text = buffer;
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string format_log_time(int hours, int minutes, int seconds, int microseconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", hours, minutes, seconds,
                microseconds / 1000);
  return buffer;
}

std::string current_log_time() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - whole);
  const std::time_t t = static_cast<std::time_t>(whole.count());
  std::tm local{};
  localtime_r(&t, &local);
  return format_log_time(local.tm_hour, local.tm_min, local.tm_sec,
                         static_cast<int>(micros.count()));
}

bool debug_category_enabled(bool debug_mode,
                            const std::vector<std::pair<std::string, bool>>& categories,
                            std::string_view category) {
  if (!debug_mode) return false;
  for (const auto& [name, on] : categories) {
    if (name == category) return on;
  }
  return false;
}

std::string format_debug_line(std::string_view time, std::string_view category,
                              std::string_view message, const std::vector<std::string>& values) {
  std::string line = "[";
  line += time;
  line += "] [";
  line += category;
  line += "] ";
  line += message;
  for (const auto& value : values) {
    line += ' ';
    line += value;
  }
  return line;
}

bool debug_category_enabled(std::string_view category) {
  return debug_category_enabled(config::DEBUG_MODE, config::DEBUG_CATEGORIES, category);
}

void write_debug_line(std::string_view category, std::string_view message,
                      const std::vector<std::string>& values) {
  console_line(format_debug_line(current_log_time(), category, message, values));
}

}  // namespace corvane
