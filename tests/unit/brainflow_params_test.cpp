// Binding over BrainFlow without hardware: the params JSON, exit-code naming and the errors and
// board facts the real library reports when no board is attached.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "hardware/brainflow.h"

namespace corvane {
namespace {

// Parse problems are recorded with non-fatal EXPECTs and an object is still returned, empty on
// failure, so the caller's key checks also run and report.
QJsonObject parse_object(const std::string& text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  EXPECT_TRUE(document.isObject()) << text;
  return document.object();
}

// Runs `call` and returns the BrainFlowError it must throw.
BrainFlowError expect_brainflow_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const BrainFlowError& error) {
    return error;
  }
  // Reached only when the call returned normally, since other exception types propagate out of the
  // test; the placeholder with code 0 lets the caller's own checks run and fail too.
  ADD_FAILURE() << "no BrainFlowError was thrown";
  return BrainFlowError(0, "");
}

// A port name that a string-concatenating writer, a non-UTF-8 conversion or a lost escape breaks.
const std::string AWKWARD_NAME =
    "port \"quoted\" back\\slash \\\" \xC3\xBC\xCE\xBCV \xE7\xAB\xAF\xE5\x8F\xA3";

// The size check rejects extra keys; the type is compared on its own so an integer 0 written as a
// string, or the reverse, is reported by key. master_board defaults to -100, not 0.
TEST(BrainFlowInputParams, DefaultJsonHasExactlyTheSixteenKeysWithTheirTypesAndDefaults) {
  const QJsonObject json = parse_object(BrainFlowInputParams{}.to_json());
  const std::vector<std::pair<QString, QJsonValue>> expected = {
      {"serial_port", ""},    {"mac_address", ""}, {"ip_address", ""}, {"ip_address_aux", ""},
      {"ip_address_anc", ""}, {"ip_port", 0},      {"ip_port_aux", 0}, {"ip_port_anc", 0},
      {"ip_protocol", 0},     {"other_info", ""},  {"timeout", 0},     {"serial_number", ""},
      {"file", ""},           {"file_aux", ""},    {"file_anc", ""},   {"master_board", -100},
  };
  ASSERT_EQ(json.size(), static_cast<int>(expected.size())) << json.keys().join(",").toStdString();
  for (const auto& [key, value] : expected) {
    ASSERT_TRUE(json.contains(key)) << key.toStdString();
    EXPECT_EQ(json.value(key).type(), value.type()) << key.toStdString();
    EXPECT_EQ(json.value(key), value) << key.toStdString();
  }
}

// Every field gets a distinct value, so two fields written under swapped keys would fail;
// serial_port gets AWKWARD_NAME and must come back byte for byte after parsing, which needs quotes
// and backslashes escaped and the non-ASCII bytes kept as UTF-8.
TEST(BrainFlowInputParams, EveryFieldIsWrittenUnderItsOwnKeyAndAwkwardTextRoundTrips) {
  BrainFlowInputParams params;
  params.serial_port = AWKWARD_NAME;
  params.mac_address = "mac";
  params.ip_address = "ip";
  params.ip_address_aux = "ip aux";
  params.ip_address_anc = "ip anc";
  params.ip_port = 1;
  params.ip_port_aux = 2;
  params.ip_port_anc = 3;
  params.ip_protocol = 4;
  params.other_info = "other";
  params.timeout = 5;
  params.serial_number = "serial";
  params.file = "file";
  params.file_aux = "file aux";
  params.file_anc = "file anc";
  params.master_board = 6;

  const QJsonObject json = parse_object(params.to_json());
  EXPECT_EQ(json.value("serial_port").toString().toStdString(), AWKWARD_NAME);
  const std::vector<std::pair<QString, QJsonValue>> expected = {
      {"mac_address", "mac"},
      {"ip_address", "ip"},
      {"ip_address_aux", "ip aux"},
      {"ip_address_anc", "ip anc"},
      {"ip_port", 1},
      {"ip_port_aux", 2},
      {"ip_port_anc", 3},
      {"ip_protocol", 4},
      {"other_info", "other"},
      {"timeout", 5},
      {"serial_number", "serial"},
      {"file", "file"},
      {"file_aux", "file aux"},
      {"file_anc", "file anc"},
      {"master_board", 6},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(json.value(key), value) << key.toStdString();
}

// Codes past the table (24) or negative (-7) map to UNKNOWN_ERROR, and INCOMMING keeps its
// spelling. The loop also checks that a BrainFlowError keeps its code, that name and its message
// text unchanged.
TEST(BrainFlowExitCodes, NamesFollowBrainFlowIncludingItsSpellings) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "STATUS_OK"},
      {2, "UNABLE_TO_OPEN_PORT_ERROR"},
      {3, "SET_PORT_ERROR"},
      {5, "INCOMMING_MSG_ERROR"},
      {7, "BOARD_NOT_READY_ERROR"},
      {13, "INVALID_ARGUMENTS_ERROR"},
      {15, "BOARD_NOT_CREATED_ERROR"},
      {17, "GENERAL_ERROR"},
      {23, "UNSUPPORTED_CLASSIFIER_AND_METRIC_COMBINATION_ERROR"},
      {24, "UNKNOWN_ERROR"},
      {-7, "UNKNOWN_ERROR"},
      {BRAINFLOW_LIBRARY_NOT_LOADED, "LIBRARY_NOT_LOADED"},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(brainflow_exit_code_name(code), name) << code;
    const BrainFlowError error(code, "text");
    EXPECT_EQ(error.exit_code(), code);
    EXPECT_EQ(error.code_name(), name);
    EXPECT_STREQ(error.what(), "text");
  }
}

// These values come from the loaded library, so they fail if a different board table is loaded.
// EEG rows are built as 1..8 for Cyton and 1..16 for Cyton Daisy.
TEST(BoardShimInfo, DescriptorsOfCytonAndDaisyComeFromTheRealLibrary) {
  struct Case {
    int board_id;
    int sampling_rate;
    int num_rows;
    int eeg_count;
    int timestamp_row;
  };
  for (const Case& c : {Case{BoardIds::CYTON_BOARD, 250, 24, 8, 22},
                        Case{BoardIds::CYTON_DAISY_BOARD, 125, 32, 16, 30}}) {
    SCOPED_TRACE(c.board_id);
    EXPECT_EQ(BoardShim::get_sampling_rate(c.board_id), c.sampling_rate);
    EXPECT_EQ(BoardShim::get_num_rows(c.board_id), c.num_rows);
    EXPECT_EQ(BoardShim::get_timestamp_channel(c.board_id), c.timestamp_row);
    std::vector<int> rows(c.eeg_count);
    for (int i = 0; i < c.eeg_count; ++i) rows[i] = i + 1;
    EXPECT_EQ(BoardShim::get_eeg_channels(c.board_id), rows);
  }
}

// Seeding the reason with "unchanged" shows that library_available clears it on success; the
// version must be non-empty and contain no NUL byte.
TEST(BoardShimInfo, LibraryIsAvailableAndReportsAVersion) {
  std::string why = "unchanged";
  EXPECT_TRUE(BoardShim::library_available(&why)) << why;
  EXPECT_EQ(why, "");
  const std::string version = BoardShim::library_version();
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(version.find('\0'), std::string::npos);
}

// The second item is the text the message must contain: the path itself when the file cannot be
// opened, or a missing symbol name when the library opens but lacks BrainFlow's functions.
TEST(BrainFlowLoading, AMissingLibraryOrSymbolGivesAMessageThatSaysWhatToRun) {
  // libm is on every system and has none of BrainFlow's symbols.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/nonexistent/libBoardController.so", "/nonexistent/libBoardController.so"},
      {"libm.so.6", "prepare_session"},
  };
  for (const auto& [path, detail] : cases) {
    const std::string message = detail::brainflow_load_error(path);
    EXPECT_NE(message.find("BrainFlow library could not be loaded"), std::string::npos) << message;
    EXPECT_NE(message.find(detail), std::string::npos) << message;
    EXPECT_NE(message.find("scripts/setup"), std::string::npos) << message;
  }
}

BrainFlowInputParams on_port(std::string port) {
  BrainFlowInputParams params;
  params.serial_port = std::move(port);
  return params;
}

TEST(BoardShimErrors, FailuresWithoutABoardCarryTheCodeAndAReadableMessage) {
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
    std::vector<std::string> message_parts;
  };
  // A path that does not exist, so a well-formed session fails at opening the port.
  const std::string missing_port = "/dev/corvane-no-such-port";
  const std::vector<Case> cases = {
      {"unknown board id, static",
       [] { BoardShim::get_sampling_rate(999); },
       14,
       {"get_sampling_rate failed: UNSUPPORTED_BOARD_ERROR (14).", "999"}},
      {"unknown board id, session",
       [&] { BoardShim(999, on_port(missing_port)).prepare_session(); },
       14,
       {"prepare_session failed: UNSUPPORTED_BOARD_ERROR (14)."}},
      {"empty port",
       [] { BoardShim(BoardIds::CYTON_BOARD, on_port("")).prepare_session(); },
       13,
       {"prepare_session failed: INVALID_ARGUMENTS_ERROR (13).", "No serial port"}},
      {"port that does not exist",
       [&] { BoardShim(BoardIds::CYTON_BOARD, on_port(missing_port)).prepare_session(); },
       2,
       {"prepare_session failed: UNABLE_TO_OPEN_PORT_ERROR (2).", missing_port, "dialout"}},
      // BrainFlow copies the name into 1024 bytes unchecked: a longer one must never reach it.
      {"port name BrainFlow cannot hold",
       [] {
         // "/dev/" plus 2000 characters is 2005 bytes, over the 1023 limit, so the call fails with
         // code 13 and names both numbers.
         BoardShim(BoardIds::CYTON_BOARD, on_port("/dev/" + std::string(2000, 'a')))
             .prepare_session();
       },
       13,
       {"prepare_session failed: INVALID_ARGUMENTS_ERROR (13).", "2005 bytes", "at most 1023"}},
      {"longest port name BrainFlow can hold",
       [] {
         // "/dev/" plus 1018 characters is exactly 1023 bytes, the longest accepted, so this one
         // gets through to opening and fails there with code 2.
         BoardShim(BoardIds::CYTON_BOARD, on_port("/dev/" + std::string(1018, 'a')))
             .prepare_session();
       },
       2,
       {"prepare_session failed: UNABLE_TO_OPEN_PORT_ERROR (2)."}},
      {"release without a session",
       [&] { BoardShim(BoardIds::CYTON_DAISY_BOARD, on_port(missing_port)).release_session(); },
       15,
       {"release_session failed: BOARD_NOT_CREATED_ERROR (15).", "Connect the board first"}},
      {"data without a session",
       [&] { BoardShim(BoardIds::CYTON_BOARD, on_port(missing_port)).get_board_data(); },
       15,
       {"get_board_data_count failed: BOARD_NOT_CREATED_ERROR (15)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BrainFlowError error = expect_brainflow_error(c.call);
    EXPECT_EQ(error.exit_code(), c.code) << error.what();
    for (const std::string& part : c.message_parts)
      EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
  }
  // "No session" is an answer, not an error, for is_prepared.
  EXPECT_FALSE(BoardShim(BoardIds::CYTON_BOARD, on_port(missing_port)).is_prepared());
}

// An ordinary file opens but is no terminal, so BrainFlow gets past open() and fails to configure
// it (3). A name mangled anywhere on the way would not open at all (2).
TEST(BoardShimErrors, AwkwardPortNameReachesTheSerialLayerIntact) {
  char dir_template[] = "/tmp/corvane-port-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/" + AWKWARD_NAME;
  // Writing one byte creates a regular file, which opens but is not a terminal.
  std::ofstream(path).put('\n');

  const BrainFlowError error = expect_brainflow_error(
      [&] { BoardShim(BoardIds::CYTON_BOARD, on_port(path)).prepare_session(); });
  // Code 3 means the open succeeded, so the name reached the serial layer unchanged; the message
  // must also carry the full path.
  EXPECT_EQ(error.exit_code(), 3) << error.what();
  EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();

  unlink(path.c_str());
  rmdir(dir_template);
}

// BrainFlow logs to stderr at INFO unless told otherwise; a failed connect would print its JSON
// and port chatter into the user's console.
TEST(BoardShimErrors, BrainFlowWritesNothingToStderr) {
  char path[] = "/tmp/corvane-stderr-XXXXXX";
  const int capture = mkstemp(path);
  ASSERT_GE(capture, 0);
  // Flushing before the redirect keeps earlier buffered output out of the capture; flushing again
  // before restoring makes sure anything written during the calls lands in the file.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  // File descriptor 2 now points at the temp file, and the duplicate saved above restores it
  // afterwards.
  dup2(capture, STDERR_FILENO);
  try {
    BoardShim::get_sampling_rate(999);
  } catch (const BrainFlowError&) {
  }
  try {
    BoardShim(BoardIds::CYTON_BOARD, on_port("/dev/corvane-no-such-port")).prepare_session();
  } catch (const BrainFlowError&) {
  }
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(capture);

  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  unlink(path);
  // An empty file means neither the failed static call nor the failed connect printed anything to
  // stderr.
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace corvane
