// The command line of corvane-eeg, read with QCommandLineParser.
#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <algorithm>
#include <utility>
#include <vector>

namespace corvane {

namespace {

// PROGRAM is the fixed name used in the usage line, in every usage error and in --version,
// whatever name the program was started under.
constexpr const char* PROGRAM = "corvane-eeg";

// The statuses listed here are printed as written, so they must stay in step with EXIT_USAGE (2)
// and EXIT_RECORDING_FILE_EXISTS (4) in command_line.h; the text is appended after the Qt-built
// part of --help.
const char* const EXIT_STATUS_TEXT =
    "\nExit status:\n"
    "  0  the run ended normally\n"
    "  2  an unknown option or a bad value, or a --settings file that is refused\n"
    "  4  --record names a file that exists (a recording never replaces a file)\n";

// The help text. QCommandLineParser's own needs an application object, and --help must not need
// one (nor a display).
std::string help_text(const QString& description, const QList<QCommandLineOption>& options) {
  // Each row pairs an option's name column with its description; width ends as the widest name
  // column, so that all descriptions start in one column.
  std::vector<std::pair<QString, QString>> rows;
  int width = 0;
  for (const QCommandLineOption& option : options) {
    QStringList names;
    for (const QString& name : option.names())
      names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString left = names.join(QStringLiteral(", "));
    // An option that takes a value shows its value name, for example "--port <PATH>".
    if (!option.valueName().isEmpty()) left += QStringLiteral(" <") + option.valueName() + '>';
    width = std::max(width, static_cast<int>(left.size()));
    rows.emplace_back(left, option.description());
  }
  QString text = QStringLiteral("Usage: %1 [options] [FILE]\n\n%2\n\nOptions:\n")
                     .arg(QLatin1String(PROGRAM), description);
  for (const auto& [left, right] : rows)
    text += QStringLiteral("  ") + left.leftJustified(width + 2) + right + '\n';
  text += QStringLiteral("\nArguments:\n  FILE  A recording (CSV or BDF+) to open for review.\n");
  return text.toStdString() + EXIT_STATUS_TEXT;
}

// Every usage error has the same shape: EXIT_USAGE, default options, and one line such as
// "corvane-eeg: --record needs a file name (see corvane-eeg --help)".
CommandLine usage_error(const QString& why) {
  CommandLine out;
  out.exit_status = EXIT_USAGE;
  out.output = std::string(PROGRAM) + ": " + why.toStdString() + " (see " + PROGRAM + " --help)\n";
  return out;
}

}  // namespace

// A result with exit_status set stops the run after printing output; otherwise the options are
// filled. The checks run in a fixed order and the first failure is the one reported.
CommandLine parse_command_line(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Acquires, displays and records EEG from an OpenBCI Cyton board (8 channels at 250 Hz) or a "
      "Cyton with its Daisy module (16 channels at 125 Hz)."));
  // With this mode a single-dash word is read as a long option, so "-port x" means "--port x"
  // rather than a run of one-letter options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Shows this text and exits."));
  const QCommandLineOption version(QStringLiteral("version"),
                                   QStringLiteral("Shows the version and exits."));
  const QCommandLineOption demo(QStringLiteral("demo"),
                                QStringLiteral("Runs an emulated board and offers its port."));
  const QCommandLineOption port(QStringLiteral("port"),
                                QStringLiteral("The board's serial port (the dongle's), for "
                                               "example /dev/ttyUSB0."),
                                QStringLiteral("PATH"));
  const QCommandLineOption mode(QStringLiteral("mode"),
                                QStringLiteral("The board mode: cyton8 (8 channels) or daisy16 "
                                               "(16 channels with the Daisy)."),
                                QStringLiteral("MODE"));
  const QCommandLineOption record(
      QStringLiteral("record"),
      QStringLiteral("Connects at start and records to FILE: BDF+ for a name ending in .bdf, "
                     "else CSV. An existing file is never replaced; %n in the name takes the "
                     "next free number."),
      QStringLiteral("FILE"));
  const QCommandLineOption duration(
      QStringLiteral("duration"),
      QStringLiteral("With --record: ends the recording after SECONDS of samples, then exits."),
      QStringLiteral("SECONDS"));
  const QCommandLineOption settings(
      QStringLiteral("settings"),
      QStringLiteral("Applies a settings file (as Save Settings writes it) at start, as Load "
                     "Settings does; a file that is refused ends the run with status 2."),
      QStringLiteral("FILE"));
  const QCommandLineOption lsl(QStringLiteral("lsl"),
                               QStringLiteral("Turns the LSL outlet on when the stream starts."));
  // The order of this list is the order --help prints the options in.
  const QList<QCommandLineOption> options_listed = {help,   version,  demo,     port, mode,
                                                    record, duration, settings, lsl};
  parser.addOptions(options_listed);

  // An unknown option or a missing value fails here, and the parser's own error text becomes the
  // message.
  if (!parser.parse(arguments)) return usage_error(parser.errorText());
  // Help is tested before version, so a command line with both prints the help text.
  if (parser.isSet(help)) {
    CommandLine out;
    out.exit_status = 0;
    out.output = help_text(parser.applicationDescription(), options_listed);
    return out;
  }
  if (parser.isSet(version)) {
    CommandLine out;
    out.exit_status = 0;
    out.output = std::string(PROGRAM) + " " + CORVANE_VERSION + "\n";
    return out;
  }

  CommandLine out;
  AppOptions& options = out.options;
  options.demo = parser.isSet(demo);
  // Trimming turns a port of only spaces into an empty one, which the next check refuses; an unset
  // --port leaves the string empty.
  options.port = parser.value(port).trimmed().toStdString();
  if (parser.isSet(port) && options.port.empty())
    return usage_error(QStringLiteral("--port needs a port name"));
  if (parser.isSet(mode)) {
    const QString value = parser.value(mode);
    // The comparison is exact and case-sensitive: "Cyton8" is refused.
    if (value != QLatin1String("cyton8") && value != QLatin1String("daisy16"))
      return usage_error(QStringLiteral("--mode must be cyton8 or daisy16, not '%1'").arg(value));
    options.mode = value.toStdString();
  }
  options.record_path = parser.value(record).toStdString();
  if (parser.isSet(record) && options.record_path.empty())
    return usage_error(QStringLiteral("--record needs a file name"));
  if (parser.isSet(duration)) {
    bool ok = false;
    const double seconds = parser.value(duration).toDouble(&ok);
    // The negated test also refuses NaN, which fails every comparison; "0" and "-5" are refused by
    // it, and anything above 1e7 seconds (infinity included) by the upper bound.
    if (!ok || !(seconds > 0.0) || seconds > 1e7)
      return usage_error(QStringLiteral("--duration needs a number of seconds above 0, not '%1'")
                             .arg(parser.value(duration)));
    // The number is checked before the pairing with --record, so a bad value is reported even when
    // --record is also missing.
    if (!parser.isSet(record)) return usage_error(QStringLiteral("--duration needs --record"));
    options.duration_s = seconds;
  }
  options.lsl = parser.isSet(lsl);
  options.settings_path = parser.value(settings).toStdString();
  if (parser.isSet(settings) && options.settings_path.empty())
    return usage_error(QStringLiteral("--settings needs a file name"));
  // Any argument that is not an option counts as a file; two or more are refused with their count.
  const QStringList files = parser.positionalArguments();
  if (files.size() > 1)
    return usage_error(QStringLiteral("one recording at a time, not %1").arg(files.size()));
  if (!files.isEmpty()) {
    // A file to review and a recording to make cannot share one run.
    if (parser.isSet(record))
      return usage_error(QStringLiteral("a recording to review and --record exclude each other"));
    options.recording = files.front().toStdString();
  }
  return out;
}

}  // namespace corvane
