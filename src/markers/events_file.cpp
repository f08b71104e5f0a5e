// The events file's texts.
#include "markers/events_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "logging_utils.h"

namespace corvane {

namespace {

// Matches only when the suffix is written in lower case: just ASCII capitals in text are lowered,
// so ".BDF" in the text matches the ".bdf" suffix.
bool ends_with_ignoring_case(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::size_t at = text.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = text[at + i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != suffix[i]) return false;
  }
  return true;
}

// Length of the valid UTF-8 sequence at `at` (1-4 bytes), or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t code = 0;
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above only code
  // points past U+10FFFF, so they fall to the invalid branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid, so only its lead byte is replaced and
  // the scan resumes at the next byte.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    // Each continuation byte must be 10xxxxxx; its low six bits are shifted into the code point.
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF are not valid UTF-8.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string events_file_path(const std::string& recording_path) {
  std::string stem = recording_path;
  // Both suffixes are four characters long, so "Rec.BDF" becomes "Rec_events.tsv".
  if (ends_with_ignoring_case(stem, ".csv") || ends_with_ignoring_case(stem, ".bdf")) {
    stem.resize(stem.size() - 4);
  }
  return stem + "_events.tsv";
}

std::string safe_marker_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) {
      // U+FFFD in UTF-8; stepping one byte gives each invalid byte its own replacement.
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    // C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F.
    const bool c1_control =
        length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
    if ((length == 1 && (lead < 0x20 || lead == 0x7F)) || c1_control) {
      out += ' ';
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string marker_value_text(double value) {
  // The 1e15 bound keeps the cast within long long, so 3.0 gives "3" while 2.5 falls through.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return sample_value_text(value);
}

std::string marker_text(const Marker& marker) {
  std::string text = safe_marker_text(marker.label);
  if (!text.empty()) return text;
  return std::isnan(marker.value) ? std::string("n/a") : marker_value_text(marker.value);
}

void append_events_row(std::string& out, const Marker& marker, long long first_sample, int fs) {
  // Marker sample 1250 with first_sample 1000 and fs 250 gives sample 250 and onset "1.000000".
  const long long sample = marker.sample - first_sample;
  char onset[48];
  std::snprintf(onset, sizeof onset, "%.6f",
                static_cast<double>(sample) / static_cast<double>(fs > 0 ? fs : 1));
  const std::string label = safe_marker_text(marker.label);
  out += onset;
  out += "\t0\t";
  out += std::to_string(sample);
  out += '\t';
  // A marker of text alone (from a stream of strings) has no value.
  out += std::isnan(marker.value) ? std::string("n/a") : marker_value_text(marker.value);
  out += '\t';
  out += label.empty() ? std::string("n/a") : label;
  out += '\t';
  // The source is made safe as well, so a tab or line break in it cannot add a column or a line.
  out += safe_marker_text(marker_source_text(marker));
  out += '\n';
}

}  // namespace corvane
