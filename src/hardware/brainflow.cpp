// Loads BrainFlow's libBoardController.so once, resolves the C entry points we use and turns
// their exit codes into BrainFlowError. Callable from any thread; the only shared state is the
// function table, written once during thread-safe static initialisation and read-only after.
#include "hardware/brainflow.h"

#include <dlfcn.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <iterator>
#include <utility>

#include "hardware/dynamic_library.h"
#include "logging_utils.h"

namespace corvane {
namespace {

// Declarations written from BrainFlow's documented C ABI. Beware the argument order: session calls
// take the preset first and the board id near the end, info calls take the board id first.
using PrepareSessionFn = int (*)(int board_id, const char* params_json);
using IsPreparedFn = int (*)(int* prepared_out, int board_id, const char* params_json);
using StartStreamFn = int (*)(int buffer_size, const char* streamer_params, int board_id,
                              const char* params_json);
using SessionFn = int (*)(int board_id, const char* params_json);
using GetBoardDataCountFn = int (*)(int preset, int* count_out, int board_id,
                                    const char* params_json);
using GetBoardDataFn = int (*)(int data_count, int preset, double* buf_out, int board_id,
                               const char* params_json);
using ConfigBoardFn = int (*)(const char* config, char* response_out, int* response_len_out,
                              int response_max_len, int board_id, const char* params_json);
using InsertMarkerFn = int (*)(double value, int preset, int board_id, const char* params_json);
using SetLogLevelFn = int (*)(int level);
using GetVersionFn = int (*)(char* out, int* len_out, int max_chars);
using IntInfoFn = int (*)(int board_id, int preset, int* out);
using ChannelsInfoFn = int (*)(int board_id, int preset, int* array_out, int* len_out);

// Preset 0 goes to every call that takes a preset, so the data count, data read, marker and
// descriptor queries all address the same preset.
constexpr int DEFAULT_PRESET = 0;
// Passed once to set_log_level_board_controller when the library loads, before read_version makes
// its call.
constexpr int LOG_LEVEL_OFF = 6;
// Its value is the index of "INVALID_ARGUMENTS_ERROR" in brainflow_exit_code_name's table. It
// serves errors raised here before any library call, and it marks an oversized config_board reply.
constexpr int INVALID_ARGUMENTS_ERROR = 13;
// Capacity of the config_board reply string; after a successful call the reply is cut to at most
// 8191 bytes (this value minus one).
constexpr int CONFIG_REPLY_BUFFER_BYTES = 8192;
// The array getters have no capacity argument; BrainFlow's own Python binding passes 512.
constexpr int CHANNEL_LIST_CAPACITY = 512;
// Passed as max_chars to the version getter; the returned length is clamped to it, so a length of
// 70 yields 64 characters and a negative one yields "".
constexpr int VERSION_BUFFER_CHARS = 64;
// BrainFlow copies the port name into a 1024-byte buffer without a bound, so a longer name (one
// typed into the port chooser, say) would overrun it and corrupt the heap.
constexpr std::size_t MAX_SERIAL_PORT_BYTES = 1023;

// A failed load can leave some pointers set, because resolve fills them one by one until the first
// missing symbol. Only a non-null handle makes the table usable, and loaded_library checks exactly
// that.
struct Library {
  void* handle = nullptr;
  std::string error;  // why the library is unusable; empty when handle is set
  // Filled only by library() after a successful load; open_library leaves it empty, so the copies
  // made by detail::brainflow_load_error never carry it.
  std::string version;
  PrepareSessionFn prepare_session = nullptr;
  IsPreparedFn is_prepared = nullptr;
  StartStreamFn start_stream = nullptr;
  SessionFn stop_stream = nullptr;
  SessionFn release_session = nullptr;
  GetBoardDataCountFn get_board_data_count = nullptr;
  GetBoardDataFn get_board_data = nullptr;
  ConfigBoardFn config_board = nullptr;
  InsertMarkerFn insert_marker = nullptr;
  SetLogLevelFn set_log_level_board_controller = nullptr;
  GetVersionFn get_version_board_controller = nullptr;
  IntInfoFn get_sampling_rate = nullptr;
  IntInfoFn get_num_rows = nullptr;
  IntInfoFn get_timestamp_channel = nullptr;
  IntInfoFn get_marker_channel = nullptr;
  ChannelsInfoFn get_eeg_channels = nullptr;
};

// The && chain stops at the first missing symbol, and its dlerror text lands in e. For example, if
// "config_board" is absent, the eight pointers before it stay set, load closes the handle and
// returns nullptr, and error gets the failure_text wording.
Library open_library(const std::string& path) {
  Library lib;
  std::string e;
  // The lambda captures lib by reference, so resolve writes each function pointer straight into
  // the table that is returned.
  lib.handle = dynamic_library::load(path, e, [&lib](void* handle, std::string& why) {
    using dynamic_library::resolve;
    return resolve(handle, "prepare_session", lib.prepare_session, why) &&
           resolve(handle, "is_prepared", lib.is_prepared, why) &&
           resolve(handle, "start_stream", lib.start_stream, why) &&
           resolve(handle, "stop_stream", lib.stop_stream, why) &&
           resolve(handle, "release_session", lib.release_session, why) &&
           resolve(handle, "get_board_data_count", lib.get_board_data_count, why) &&
           resolve(handle, "get_board_data", lib.get_board_data, why) &&
           resolve(handle, "config_board", lib.config_board, why) &&
           resolve(handle, "insert_marker", lib.insert_marker, why) &&
           resolve(handle, "set_log_level_board_controller", lib.set_log_level_board_controller,
                   why) &&
           resolve(handle, "get_version_board_controller", lib.get_version_board_controller, why) &&
           resolve(handle, "get_sampling_rate", lib.get_sampling_rate, why) &&
           resolve(handle, "get_num_rows", lib.get_num_rows, why) &&
           resolve(handle, "get_timestamp_channel", lib.get_timestamp_channel, why) &&
           resolve(handle, "get_marker_channel", lib.get_marker_channel, why) &&
           resolve(handle, "get_eeg_channels", lib.get_eeg_channels, why);
  });
  // error stays empty on success, which is what library_available hands back through *why.
  if (lib.handle == nullptr) lib.error = dynamic_library::failure_text("BrainFlow", e);
  return lib;
}

// A failing version query yields "unknown" rather than an exception, so the library still counts
// as loaded.
std::string read_version(const Library& lib) {
  char text[VERSION_BUFFER_CHARS] = {};
  int length = 0;
  if (lib.get_version_board_controller(text, &length, VERSION_BUFFER_CHARS) != 0) return "unknown";
  // The text is not NUL-terminated when it fills the buffer, so only the length counts.
  return std::string(text, static_cast<std::size_t>(std::clamp(length, 0, VERSION_BUFFER_CHARS)));
}

// Never unloaded: BrainFlow's static destructors release open sessions (sending the stop command
// to a streaming board) at process exit, which needs the code still mapped.
const Library& library() {
  // A function-local static is initialised once, and concurrent first callers wait for it. A
  // failed load is cached too: later calls never retry and keep returning the same error.
  static const Library instance = [] {
    // The path comes from the CORVANE_BRAINFLOW_LIB macro; a load failure here is only logged, and
    // the cached error is raised later by loaded_library.
    Library lib = open_library(CORVANE_BRAINFLOW_LIB);
    if (lib.handle == nullptr) {
      debug_log("board", "BrainFlow library not loaded", lib.error);
      return lib;
    }
    // BrainFlow logs to stderr at INFO by default; switch it off before any other call can log.
    lib.set_log_level_board_controller(LOG_LEVEL_OFF);
    lib.version = read_version(lib);
    debug_log("board", "BrainFlow library loaded", "version=" + lib.version);
    return lib;
  }();
  return instance;
}

// Every BoardShim entry point goes through here, so a missing library surfaces as BrainFlowError
// with code BRAINFLOW_LIBRARY_NOT_LOADED and the "could not be loaded (...). Run scripts/setup to
// install it." text.
const Library& loaded_library() {
  const Library& lib = library();
  if (lib.handle == nullptr) throw BrainFlowError(BRAINFLOW_LIBRARY_NOT_LOADED, lib.error);
  return lib;
}

// Where a failure happened, for a message that tells the user what to check.
struct CallContext {
  // The C function's name; it prefixes the message and selects the explanation given for code 13.
  const char* call;
  // Used only by the code 14 explanation.
  int board_id;
  // Non-owning and null for descriptor queries that have no session; port_text then says "the
  // serial port". The callers point it at params_.serial_port, which outlives the check call.
  const std::string* serial_port = nullptr;
};

// Quotes the name, so a port named COM3 reads as "COM3" in quotation marks within the sentence.
std::string port_text(const CallContext& where) {
  return where.serial_port ? "\"" + *where.serial_port + "\"" : std::string("the serial port");
}

// The short explanation after the code name; empty where the name says it all.
std::string explanation(const CallContext& where, int code) {
  // Copied into a std::string so that the == comparisons below compare text, not pointer
  // addresses.
  const std::string call = where.call;
  switch (code) {
    // The case values are the indices of brainflow_exit_code_name's table, e.g. 2 is
    // UNABLE_TO_OPEN_PORT_ERROR. Codes 5, 6, 10, 12 and 18 upward fall to the default and get the
    // name alone.
    case 1:
      return "Serial port " + port_text(where) + " is already open in this session.";
    case 2:
      return "Could not open serial port " + port_text(where) +
             ". Check that the dongle is plugged in, that the port name is right, that you may use "
             "the port (on Linux: membership of the dialout group) and that no other program has "
             "it open.";
    case 3:
      return "Serial port " + port_text(where) +
             " was opened but could not be configured. Is it a serial device?";
    case 4:
      return "Writing to the board failed. The dongle may have been unplugged.";
    case 7:
      return "The board did not answer, or the dongle reports it unreachable. Check that the "
             "board is switched on (switch on PC) with charged batteries and within range, and "
             "that the dongle's switch is on GPIO6, not RESET.";
    case 8:
      return "The data stream is already running.";
    case 9:
      return "The requested sample buffer size is invalid.";
    case 11:
      return "The data stream is not running.";
    // The same code means different things depending on which call returned it, so the explanation
    // is chosen by the call name.
    case 13:
      if (call == "prepare_session") return "No serial port was given.";
      if (call == "config_board")
        return "BrainFlow refused the board command (it checks channel-setting commands before "
               "sending them).";
      if (call == "insert_marker")
        return "A marker needs a running stream and a value other than 0.";
      if (call == "get_board_data_count" || call == "get_board_data")
        return "The data stream has not been started.";
      return "BrainFlow rejected the arguments of the call.";
    case 14:
      return "Board id " + std::to_string(where.board_id) +
             " is not supported by this BrainFlow library, or lacks this feature.";
    case 15:
      return "No session is open for this board and port. Connect the board first.";
    case 16:
      return "A session for this board and port is already open.";
    case 17:
      return "BrainFlow reported a general error (it also reports connection parameters it "
             "cannot read this way).";
    default:
      return "";
  }
}

// Example: code 5 from get_board_data has no explanation and gives "get_board_data failed:
// INCOMMING_MSG_ERROR (5)."
std::string failure_text(const CallContext& where, int code) {
  std::string text = std::string(where.call) + " failed: " + brainflow_exit_code_name(code) + " (" +
                     std::to_string(code) + ").";
  // The explanation is appended after a single space only when it is non-empty.
  if (std::string more = explanation(where, code); !more.empty()) text += " " + more;
  return text;
}

// Zero is success. Any other code throws with the code kept, so callers can branch on exit_code().
void check(int code, const CallContext& where) {
  if (code != 0) throw BrainFlowError(code, failure_text(where, code));
}

}  // namespace

// Every key is written even when empty or zero, because BrainFlow keys a session on the whole
// object; two structs with equal fields give the same text.
std::string BrainFlowInputParams::to_json() const {
  // QString::fromStdString reads the bytes as UTF-8.
  const auto text = [](const std::string& value) { return QString::fromStdString(value); };
  QJsonObject object;
  object.insert(QStringLiteral("serial_port"), text(serial_port));
  object.insert(QStringLiteral("mac_address"), text(mac_address));
  object.insert(QStringLiteral("ip_address"), text(ip_address));
  object.insert(QStringLiteral("ip_address_aux"), text(ip_address_aux));
  object.insert(QStringLiteral("ip_address_anc"), text(ip_address_anc));
  object.insert(QStringLiteral("ip_port"), ip_port);
  object.insert(QStringLiteral("ip_port_aux"), ip_port_aux);
  object.insert(QStringLiteral("ip_port_anc"), ip_port_anc);
  object.insert(QStringLiteral("ip_protocol"), ip_protocol);
  object.insert(QStringLiteral("other_info"), text(other_info));
  object.insert(QStringLiteral("timeout"), timeout);
  object.insert(QStringLiteral("serial_number"), text(serial_number));
  object.insert(QStringLiteral("file"), text(file));
  object.insert(QStringLiteral("file_aux"), text(file_aux));
  object.insert(QStringLiteral("file_anc"), text(file_anc));
  object.insert(QStringLiteral("master_board"), master_board);
  // Compact output carries no whitespace, so the text depends only on the field values.
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The message is moved into runtime_error, so what() returns it unchanged.
BrainFlowError::BrainFlowError(int exit_code, std::string message)
    : std::runtime_error(std::move(message)), exit_code_(exit_code) {}

std::string BrainFlowError::code_name() const {
  return brainflow_exit_code_name(exit_code_);
}

// The exit code indexes the table directly. Code -1 is checked first as our own code; anything
// else outside 0..23 (for example 24 or -5) gives "UNKNOWN_ERROR".
const char* brainflow_exit_code_name(int code) {
  // Spellings are BrainFlow's own, including INCOMMING and SET_PORT (Python spells it SER_PORT).
  static const char* const names[] = {
      "STATUS_OK",
      "PORT_ALREADY_OPEN_ERROR",
      "UNABLE_TO_OPEN_PORT_ERROR",
      "SET_PORT_ERROR",
      "BOARD_WRITE_ERROR",
      "INCOMMING_MSG_ERROR",
      "INITIAL_MSG_ERROR",
      "BOARD_NOT_READY_ERROR",
      "STREAM_ALREADY_RUN_ERROR",
      "INVALID_BUFFER_SIZE_ERROR",
      "STREAM_THREAD_ERROR",
      "STREAM_THREAD_IS_NOT_RUNNING",
      "EMPTY_BUFFER_ERROR",
      "INVALID_ARGUMENTS_ERROR",
      "UNSUPPORTED_BOARD_ERROR",
      "BOARD_NOT_CREATED_ERROR",
      "ANOTHER_BOARD_IS_CREATED_ERROR",
      "GENERAL_ERROR",
      "SYNC_TIMEOUT_ERROR",
      "JSON_NOT_FOUND_ERROR",
      "NO_SUCH_DATA_IN_JSON_ERROR",
      "CLASSIFIER_IS_NOT_PREPARED_ERROR",
      "ANOTHER_CLASSIFIER_IS_PREPARED_ERROR",
      "UNSUPPORTED_CLASSIFIER_AND_METRIC_COMBINATION_ERROR",
  };
  if (code == BRAINFLOW_LIBRARY_NOT_LOADED) return "LIBRARY_NOT_LOADED";
  if (code < 0 || code >= static_cast<int>(std::size(names))) return "UNKNOWN_ERROR";
  return names[code];
}

// Members initialise in declaration order, and params_ is declared before params_json_, so to_json
// reads the already moved-in params_.
BoardShim::BoardShim(int board_id, BrainFlowInputParams params)
    : board_id_(board_id), params_(std::move(params)), params_json_(params_.to_json()) {}

void BoardShim::prepare_session() {
  const Library& lib = loaded_library();
  // Checked before the library is called; the message copies failure_text's format by hand. A
  // 1024-byte name gives "... is 1024 bytes long; BrainFlow accepts at most 1023."
  if (params_.serial_port.size() > MAX_SERIAL_PORT_BYTES) {
    throw BrainFlowError(INVALID_ARGUMENTS_ERROR,
                         "prepare_session failed: INVALID_ARGUMENTS_ERROR (13). The serial port "
                         "name is " +
                             std::to_string(params_.serial_port.size()) +
                             " bytes long; BrainFlow accepts at most " +
                             std::to_string(MAX_SERIAL_PORT_BYTES) + ".");
  }
  // The context points at the member params_.serial_port, so the port name in the message is the
  // one the session was keyed with.
  check(lib.prepare_session(board_id_, params_json_.c_str()),
        {"prepare_session", board_id_, &params_.serial_port});
}

std::string BoardShim::config_board(const std::string& config) {
  const Library& lib = loaded_library();
  // Pre-sized so the library writes straight into the string's storage.
  std::string reply(CONFIG_REPLY_BUFFER_BYTES, '\0');
  int length = 0;
  const int code = lib.config_board(config.c_str(), reply.data(), &length,
                                    CONFIG_REPLY_BUFFER_BYTES, board_id_, params_json_.c_str());
  // Only this combination is taken as "reply too long". A code 13 with a short length is left to
  // check, which explains it as a refused command.
  if (code == INVALID_ARGUMENTS_ERROR && length >= CONFIG_REPLY_BUFFER_BYTES) {
    // BrainFlow reports a reply that does not fit with code 13 and the length it needed; the
    // command has reached the board by then.
    throw BrainFlowError(code,
                         "config_board failed: INVALID_ARGUMENTS_ERROR (13). The board's "
                         "reply (" +
                             std::to_string(length) + " bytes) is longer than the " +
                             std::to_string(CONFIG_REPLY_BUFFER_BYTES) +
                             "-byte reply buffer; the command was sent.");
  }
  // Every other failure code goes through the generic message after the special case above.
  check(code, {"config_board", board_id_, &params_.serial_port});
  // Trailing NULs are dropped by sizing to the reported length: a length of 12 gives a 12-byte
  // string, and a negative length gives "".
  reply.resize(static_cast<std::size_t>(std::clamp(length, 0, CONFIG_REPLY_BUFFER_BYTES - 1)));
  return reply;
}

// The empty streamer string adds no streamer. If start fails, check throws before num_rows_
// changes, so it keeps its earlier value.
void BoardShim::start_stream(int buffer_size) {
  check(loaded_library().start_stream(buffer_size, "", board_id_, params_json_.c_str()),
        {"start_stream", board_id_, &params_.serial_port});
  // Read once here, before the worker polls: the library looks it up in its board descriptions
  // at every call, and the worker polls 200 times a second.
  num_rows_ = get_num_rows(board_id_);
}

// Example: with 24 rows and 250 buffered samples it asks for exactly 250 and returns a 24 x 250
// matrix; an empty buffer gives 24 x 0 without calling get_board_data.
RowMatrix BoardShim::get_board_data() {
  const Library& lib = loaded_library();
  // get_board_data does not report how many samples it wrote and uses that count as the row
  // stride, so ask for exactly what the buffer holds; with one consumer it can only grow meanwhile.
  int count = 0;
  check(lib.get_board_data_count(DEFAULT_PRESET, &count, board_id_, params_json_.c_str()),
        {"get_board_data_count", board_id_, &params_.serial_port});
  // num_rows_ is -1 until start_stream succeeds on this object, for example on a copy that did not
  // start the stream; the row count is then looked up on every call.
  const int rows = num_rows_ >= 0 ? num_rows_ : get_num_rows(board_id_);
  // The library's get_board_data is skipped when nothing is buffered.
  if (count <= 0) return RowMatrix(rows, 0);
  // Sized rows x count so the buffer is exactly what the library fills, with count as the row
  // stride.
  RowMatrix data(rows, count);
  check(lib.get_board_data(count, DEFAULT_PRESET, data.data(), board_id_, params_json_.c_str()),
        {"get_board_data", board_id_, &params_.serial_port});
  return data;
}

// 14 is the table's UNSUPPORTED_BOARD_ERROR, so callers catching BrainFlowError treat a
// marker-less board like a board the library refuses.
void BoardInterface::insert_marker(double) {
  throw BrainFlowError(14, "insert_marker failed: this board cannot carry markers.");
}

// BrainFlow's code 13 for a missing stream or a value of 0 is explained by the insert_marker
// branch.
void BoardShim::insert_marker(double value) {
  check(loaded_library().insert_marker(value, DEFAULT_PRESET, board_id_, params_json_.c_str()),
        {"insert_marker", board_id_, &params_.serial_port});
}

// As with every session call, the serialised params_json_ identifies which session is stopped.
void BoardShim::stop_stream() {
  check(loaded_library().stop_stream(board_id_, params_json_.c_str()),
        {"stop_stream", board_id_, &params_.serial_port});
}

// Failure throws rather than being ignored, so the caller can report it; the destructor never
// calls this.
void BoardShim::release_session() {
  check(loaded_library().release_session(board_id_, params_json_.c_str()),
        {"release_session", board_id_, &params_.serial_port});
}

// A failing query throws rather than returning false, so "not prepared" and "could not ask" stay
// distinct.
bool BoardShim::is_prepared() {
  int prepared = 0;
  check(loaded_library().is_prepared(&prepared, board_id_, params_json_.c_str()),
        {"is_prepared", board_id_, &params_.serial_port});
  return prepared != 0;
}

// These static queries take the board id as an argument and pass no serial port, so the context's
// port pointer stays null.
int BoardShim::get_sampling_rate(int board_id) {
  int rate = 0;
  check(loaded_library().get_sampling_rate(board_id, DEFAULT_PRESET, &rate),
        {"get_sampling_rate", board_id});
  return rate;
}

std::vector<int> BoardShim::get_eeg_channels(int board_id) {
  // The getter has no capacity argument, so 512 slots are provided. The reported length is clamped
  // before resizing: a length of 8 keeps 8 entries, and a negative length leaves the list empty.
  std::vector<int> channels(CHANNEL_LIST_CAPACITY);
  int length = 0;
  check(loaded_library().get_eeg_channels(board_id, DEFAULT_PRESET, channels.data(), &length),
        {"get_eeg_channels", board_id});
  channels.resize(static_cast<std::size_t>(std::clamp(length, 0, CHANNEL_LIST_CAPACITY)));
  return channels;
}

int BoardShim::get_num_rows(int board_id) {
  int rows = 0;
  check(loaded_library().get_num_rows(board_id, DEFAULT_PRESET, &rows), {"get_num_rows", board_id});
  return rows;
}

int BoardShim::get_timestamp_channel(int board_id) {
  int row = 0;
  check(loaded_library().get_timestamp_channel(board_id, DEFAULT_PRESET, &row),
        {"get_timestamp_channel", board_id});
  return row;
}

int BoardShim::get_marker_channel(int board_id) {
  int row = 0;
  check(loaded_library().get_marker_channel(board_id, DEFAULT_PRESET, &row),
        {"get_marker_channel", board_id});
  return row;
}

// Throws when the library is not loaded rather than returning an empty text.
std::string BoardShim::library_version() {
  return loaded_library().version;
}

// Never throws. The first call triggers the load, and *why receives "" on success.
bool BoardShim::library_available(std::string* why) {
  const Library& lib = library();
  if (why != nullptr) *why = lib.error;
  return lib.handle != nullptr;
}

namespace detail {

// A separate dlopen of the same path raises the reference count, so the dlclose here leaves a
// process-wide instance mapped. Only the error text is returned.
std::string brainflow_load_error(const std::string& path) {
  Library lib = open_library(path);
  if (lib.handle != nullptr) dlclose(lib.handle);
  return lib.error;
}

}  // namespace detail
}  // namespace corvane
