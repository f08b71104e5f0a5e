// Our binding over the C API of liblsl (Lab Streaming Layer), loaded at run time with dlopen, and
// the pure rules of the stream we publish: its description and the mapping of BrainFlow's sample
// times onto LSL's clock. The only file that knows liblsl's API. The library is loaded once under a
// function-local static; an outlet or inlet object is used by one thread at a time.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "matrix.h"

namespace corvane {

// A liblsl call that failed, or the library that could not be loaded. what() is a sentence for the
// console, naming the call.
class LslError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One channel of the published stream, as it appears under <desc><channels>.
struct LslChannel {
  std::string label;
  std::string unit;
  std::string type;
};

// Everything that shapes an outlet; two equal descriptions describe the same stream.
struct LslStreamDescription {
  std::string name;
  std::string type;
  double nominal_rate = 0.0;
  // Inlets that lose the stream look for the same source id to resume it, so it changes exactly
  // when a resumed consumer would otherwise receive a different channel layout.
  std::string source_id;
  std::vector<LslChannel> channels;
  std::string manufacturer;
  std::string model;

  bool operator==(const LslStreamDescription& other) const;
  bool operator!=(const LslStreamDescription& other) const { return !(*this == other); }
};

// The stream of a session: "Corvane EEG" of type "EEG", one channel per selected channel named as
// the recorder names it, in microvolts, at the board's rate. board_mode is "cyton8" or "daisy16".
LslStreamDescription eeg_stream_description(const std::vector<QString>& selected_channels, int fs,
                                            const std::string& board_mode,
                                            const std::string& serial_port);

// True when liblsl was loaded and every entry point we use resolved; *why then gets the reason
// shown to the user otherwise.
bool lsl_library_available(std::string* why = nullptr);
// liblsl's version number, e.g. 118 for 1.18; throws LslError when the library is missing.
int lsl_library_version_number();
// Now on LSL's clock, in seconds; throws LslError when the library is missing.
double lsl_clock_now();

// An open outlet publishing double samples. Closing (destruction) withdraws the stream.
class LslOutlet {
 public:
  // Throws LslError when the library is missing or liblsl refuses the stream.
  explicit LslOutlet(LslStreamDescription description);
  ~LslOutlet();
  LslOutlet(const LslOutlet&) = delete;
  LslOutlet& operator=(const LslOutlet&) = delete;

  // Pushes a block (one row per channel, one column per sample) with one stamp per sample on
  // LSL's clock. Throws LslError on a refused push or a block that does not fit the stream.
  void push(const RowMatrix& block, const std::vector<double>& timestamps);
  const LslStreamDescription& description() const { return description_; }

 private:
  LslStreamDescription description_;
  void* handle_ = nullptr;
  std::vector<double> interleaved_;
};

// The receiving side, for tests and tools on this machine: resolves a stream by name and pulls
// its samples.
class LslInlet {
 public:
  // Waits up to `timeout` seconds for a stream of that name and opens it; samples pushed after
  // this returns are queued for pull(). Throws LslError when none is found or it cannot be opened.
  LslInlet(const std::string& name, double timeout);
  ~LslInlet();
  LslInlet(const LslInlet&) = delete;
  LslInlet& operator=(const LslInlet&) = delete;

  int channel_count() const { return channel_count_; }
  // The stream's full XML header, description included.
  std::string info_xml(double timeout) const;
  // Appends what is waiting (up to `max_samples`), sample-major, to `values` and its stamps to
  // `timestamps`, waiting up to `timeout` seconds for the first; returns the samples pulled.
  long long pull(std::vector<double>& values, std::vector<double>& timestamps,
                 long long max_samples, double timeout);

 private:
  void* handle_ = nullptr;
  int channel_count_ = 0;
};

// A stream seen on the network.
struct LslStreamInfo {
  std::string name;
  std::string type;
  std::string source_id;
  std::string hostname;
  int channel_count = 0;
  bool numeric = false;  // numbers rather than strings
};
// Every stream of type `type` seen within `wait` seconds. Blocks for that long: call it off the
// GUI thread. Throws LslError when the library is missing.
std::vector<LslStreamInfo> lsl_find_streams(const std::string& type, double wait);

// An inlet on a marker stream: each sample is one marker, its first channel the label.
class LslMarkerInlet {
 public:
  // Opens the stream with the source id of `stream` (by its name when it has none), waiting up to
  // `timeout` seconds for it. Throws LslError when it is not found or cannot be opened.
  LslMarkerInlet(const LslStreamInfo& stream, double timeout);
  ~LslMarkerInlet();
  LslMarkerInlet(const LslMarkerInlet&) = delete;
  LslMarkerInlet& operator=(const LslMarkerInlet&) = delete;

  enum class Pulled { marker, nothing, lost };
  // Waits up to `timeout` seconds for the next marker: its first channel (as `label` from a
  // stream of strings, whole even where it holds a NUL; as `value` from a numeric one, `label`
  // then empty) and its stamp on the sender's clock.
  Pulled pull(std::string& label, double& value, double& stamp, double timeout);
  // What to add to a stamp of the sender's clock to place it on this machine's. Throws LslError.
  double time_correction(double timeout);

 private:
  void* handle_ = nullptr;
  int channel_count_ = 0;
  bool numeric_ = false;
  std::vector<double> numbers_;
  std::vector<char*> strings_;
  std::vector<uint32_t> lengths_;
};

// An outlet of string markers at an irregular rate.
class LslMarkerOutlet {
 public:
  // Throws LslError when the library is missing or liblsl refuses the stream.
  LslMarkerOutlet(const std::string& name, const std::string& source_id);
  ~LslMarkerOutlet();
  LslMarkerOutlet(const LslMarkerOutlet&) = delete;
  LslMarkerOutlet& operator=(const LslMarkerOutlet&) = delete;
  // One marker stamped `stamp` on LSL's clock, its label whole (NULs included). Throws LslError
  // on a refused push.
  void push(const std::string& label, double stamp);

 private:
  void* handle_ = nullptr;
};

namespace detail {
// Opens the library at `path` on its own (not the process-wide instance) and resolves every
// symbol we use. Returns the reason an LslError would carry, or "" when it all resolved.
std::string lsl_load_error(const std::string& path);
}  // namespace detail

}  // namespace corvane
