// Our binding over the C ABI of BrainFlow's libBoardController.so, loaded at run time with dlopen.
// The only file that knows that ABI. Every call may be made from any thread: the library is loaded
// once under a function-local static and BrainFlow serialises session calls with its own lock.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "matrix.h"

namespace corvane {

// BrainFlow's board ids for the two boards we drive.
enum BoardIds : int { CYTON_BOARD = 0, CYTON_DAISY_BOARD = 2 };

// Exit code of our own, outside BrainFlow's range, carried by the error raised when the library
// itself could not be loaded.
constexpr int BRAINFLOW_LIBRARY_NOT_LOADED = -1;

// Connection parameters of a session. BrainFlow identifies a session by board id plus all 16
// fields, so the defaults are the ones its own bindings send.
struct BrainFlowInputParams {
  std::string serial_port;
  std::string mac_address;
  std::string ip_address;
  std::string ip_address_aux;
  std::string ip_address_anc;
  int ip_port = 0;
  int ip_port_aux = 0;
  int ip_port_anc = 0;
  int ip_protocol = 0;
  std::string other_info;
  int timeout = 0;
  std::string serial_number;
  std::string file;
  std::string file_aux;
  std::string file_anc;
  int master_board = -100;

  // The JSON object BrainFlow expects: all 16 keys, written by a real JSON writer so that any
  // port name (quotes, backslashes, non-ASCII) arrives unchanged. Strings are taken as UTF-8.
  std::string to_json() const;
};

// A failed BrainFlow call. what() is a complete sentence for the user, naming the call and the
// exit code, e.g. "prepare_session failed: BOARD_NOT_READY_ERROR (7). The board did not answer...".
class BrainFlowError : public std::runtime_error {
 public:
  BrainFlowError(int exit_code, std::string message);
  int exit_code() const { return exit_code_; }
  std::string code_name() const;

 private:
  int exit_code_;
};

// BrainFlow's name of an exit code ("BOARD_NOT_READY_ERROR"); "UNKNOWN_ERROR" for codes it does
// not define.
const char* brainflow_exit_code_name(int code);

// What code that needs a board talks to; unit tests of the acquisition worker use fakes of it.
class BoardInterface {
 public:
  virtual ~BoardInterface() = default;
  virtual void prepare_session() = 0;
  // Sends the text as is and returns the board's reply (empty while streaming).
  virtual std::string config_board(const std::string& config) = 0;
  // buffer_size is the ring-buffer capacity in samples.
  virtual void start_stream(int buffer_size) = 0;
  // Removes and returns everything buffered: all rows x samples, 0 columns when nothing is there.
  virtual RowMatrix get_board_data() = 0;
  // Puts `value` (not 0) into the marker row of the next sample the library parses; the board
  // itself is not involved. Boards that cannot carry markers throw.
  virtual void insert_marker(double value);
  virtual void stop_stream() = 0;
  virtual void release_session() = 0;
  virtual bool is_prepared() = 0;
  virtual int board_id() const = 0;
};

// One board session over the real library. Copies refer to the same session (the session key is
// board id + params). The destructor does not release the session: callers release explicitly,
// as a release can fail and its failure has to be reported.
class BoardShim : public BoardInterface {
 public:
  BoardShim(int board_id, BrainFlowInputParams params);

  void prepare_session() override;
  std::string config_board(const std::string& config) override;
  void start_stream(int buffer_size) override;
  RowMatrix get_board_data() override;
  void insert_marker(double value) override;
  void stop_stream() override;
  void release_session() override;
  bool is_prepared() override;
  int board_id() const override { return board_id_; }

  const BrainFlowInputParams& params() const { return params_; }

  // Board descriptor facts; they need no session and no hardware.
  static int get_sampling_rate(int board_id);
  static std::vector<int> get_eeg_channels(int board_id);
  static int get_num_rows(int board_id);
  // The row of BrainFlow's per-sample Unix time stamp.
  static int get_timestamp_channel(int board_id);
  // The row of the values insert_marker puts in (0 in every other sample).
  static int get_marker_channel(int board_id);

  // The library's own version text, read once when it is loaded.
  static std::string library_version();
  // False when the library could not be loaded; *why then gets the reason shown to the user.
  static bool library_available(std::string* why = nullptr);

 private:
  int board_id_;
  BrainFlowInputParams params_;
  // Serialised once so that every call presents exactly the same session key.
  std::string params_json_;
  // The board's data rows, once the stream has started.
  int num_rows_ = -1;
};

namespace detail {
// Opens the library at `path` on its own (not the process-wide instance) and resolves every
// symbol we use. Returns the text a BrainFlowError would carry, or "" when it all resolved.
// Lets tests check the missing-library message without uninstalling BrainFlow.
std::string brainflow_load_error(const std::string& path);
}  // namespace detail

}  // namespace corvane
