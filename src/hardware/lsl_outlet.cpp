// Loads liblsl once, resolves the C entry points we use, and builds the description and time stamps
// of the published stream. The function table is written once during thread-safe static
// initialisation and read-only after.
#include "hardware/lsl_outlet.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "hardware/dynamic_library.h"
#include "logging_utils.h"

namespace corvane {
namespace {

// Declarations written from liblsl's documented C API; handles are opaque pointers.
using CreateStreaminfoFn = void* (*)(const char* name, const char* type, int32_t channel_count,
                                     double nominal_srate, int channel_format,
                                     const char* source_id);
using HandleFn = void (*)(void*);
using GetDescFn = void* (*)(void* info);
using AppendChildFn = void* (*)(void* parent, const char* name);
using AppendChildValueFn = void* (*)(void* parent, const char* name, const char* value);
using CreateOutletFn = void* (*)(void* info, int32_t chunk_size, int32_t max_buffered);
using PushChunkDtnFn = int32_t (*)(void* outlet, const double* data, unsigned long data_elements,
                                   const double* timestamps);
using LocalClockFn = double (*)();
using LibraryVersionFn = int32_t (*)();
using ResolveByPropFn = int32_t (*)(void** buffer, uint32_t buffer_elements, const char* prop,
                                    const char* value, int32_t minimum, double timeout);
using CreateInletFn = void* (*)(void* info, int32_t max_buflen, int32_t max_chunklen,
                                int32_t recover);
using OpenStreamFn = void (*)(void* inlet, double timeout, int32_t* ec);
using PullChunkDFn = unsigned long (*)(void* inlet, double* data, double* timestamps,
                                       unsigned long data_elements,
                                       unsigned long timestamp_elements, double timeout,
                                       int32_t* ec);
using GetChannelCountFn = int32_t (*)(void* info);
using GetFullinfoFn = void* (*)(void* inlet, double timeout, int32_t* ec);
using GetXmlFn = char* (*)(void* info);
using DestroyStringFn = void (*)(char* text);
using InfoTextFn = const char* (*)(void* info);
using ChannelFormatFn = int (*)(void* info);
// Strings with their lengths, so that a NUL inside one does not end it.
using PullSampleBufFn = double (*)(void* inlet, char** buffer, uint32_t* buffer_lengths,
                                   int32_t buffer_elements, double timeout, int32_t* ec);
using PullSampleDFn = double (*)(void* inlet, double* buffer, int32_t buffer_elements,
                                 double timeout, int32_t* ec);
using TimeCorrectionFn = double (*)(void* inlet, double timeout, int32_t* ec);
using PushSampleBuftFn = int32_t (*)(void* outlet, const char** data, const uint32_t* lengths,
                                     double timestamp);

// liblsl's channel-format codes: the EEG outlet carries 64-bit doubles, and a marker stream whose
// inlet reports this format is read as strings rather than numbers.
constexpr int CFT_DOUBLE64 = 2;
constexpr int CFT_STRING = 3;
// liblsl error codes, as named by error_code_name: a wait that ran out, and a stream whose source
// has gone away.
constexpr int32_t LSL_TIMEOUT = -1;
constexpr int32_t LSL_LOST = -2;
// Streams one look on the network reports at most.
constexpr std::size_t MAX_RESOLVED_STREAMS = 64;
// Seconds of samples an outlet keeps for a consumer that falls behind (liblsl's own default).
constexpr int32_t OUTLET_MAX_BUFFERED_SEC = 360;
// The max_buflen handed to lsl_create_inlet, the same 360 the outlets keep.
constexpr int32_t INLET_MAX_BUFFERED_SEC = 360;

// The loaded library and one pointer per entry point. Code outside this struct goes through
// loaded_library(), or through an object that could only be built after it succeeded, so a pointer
// is called only when handle is set.
struct Library {
  void* handle = nullptr;
  std::string error;  // why the library is unusable; empty when handle is set
  CreateStreaminfoFn create_streaminfo = nullptr;
  HandleFn destroy_streaminfo = nullptr;
  GetDescFn get_desc = nullptr;
  AppendChildFn append_child = nullptr;
  AppendChildValueFn append_child_value = nullptr;
  CreateOutletFn create_outlet = nullptr;
  HandleFn destroy_outlet = nullptr;
  PushChunkDtnFn push_chunk_dtn = nullptr;
  LocalClockFn local_clock = nullptr;
  LibraryVersionFn library_version = nullptr;
  ResolveByPropFn resolve_byprop = nullptr;
  CreateInletFn create_inlet = nullptr;
  HandleFn destroy_inlet = nullptr;
  OpenStreamFn open_stream = nullptr;
  PullChunkDFn pull_chunk_d = nullptr;
  GetChannelCountFn get_channel_count = nullptr;
  GetFullinfoFn get_fullinfo = nullptr;
  GetXmlFn get_xml = nullptr;
  DestroyStringFn destroy_string = nullptr;
  InfoTextFn get_name = nullptr;
  InfoTextFn get_type = nullptr;
  InfoTextFn get_source_id = nullptr;
  InfoTextFn get_hostname = nullptr;
  ChannelFormatFn get_channel_format = nullptr;
  PullSampleBufFn pull_sample_buf = nullptr;
  PullSampleDFn pull_sample_d = nullptr;
  TimeCorrectionFn time_correction = nullptr;
  PushSampleBuftFn push_sample_buft = nullptr;
};

// Resolves every symbol in a single && chain, which stops at the first missing one and leaves the
// reason in `why`. Each resolved pointer is written straight into `lib` through the captured
// reference. `lib` is returned whether or not loading worked, so callers must look at handle.
Library open_library(const std::string& path) {
  Library lib;
  std::string e;
  lib.handle = dynamic_library::load(path, e, [&lib](void* handle, std::string& why) {
    using dynamic_library::resolve;
    return resolve(handle, "lsl_create_streaminfo", lib.create_streaminfo, why) &&
           resolve(handle, "lsl_destroy_streaminfo", lib.destroy_streaminfo, why) &&
           resolve(handle, "lsl_get_desc", lib.get_desc, why) &&
           resolve(handle, "lsl_append_child", lib.append_child, why) &&
           resolve(handle, "lsl_append_child_value", lib.append_child_value, why) &&
           resolve(handle, "lsl_create_outlet", lib.create_outlet, why) &&
           resolve(handle, "lsl_destroy_outlet", lib.destroy_outlet, why) &&
           resolve(handle, "lsl_push_chunk_dtn", lib.push_chunk_dtn, why) &&
           resolve(handle, "lsl_local_clock", lib.local_clock, why) &&
           resolve(handle, "lsl_library_version", lib.library_version, why) &&
           resolve(handle, "lsl_resolve_byprop", lib.resolve_byprop, why) &&
           resolve(handle, "lsl_create_inlet", lib.create_inlet, why) &&
           resolve(handle, "lsl_destroy_inlet", lib.destroy_inlet, why) &&
           resolve(handle, "lsl_open_stream", lib.open_stream, why) &&
           resolve(handle, "lsl_pull_chunk_d", lib.pull_chunk_d, why) &&
           resolve(handle, "lsl_get_channel_count", lib.get_channel_count, why) &&
           resolve(handle, "lsl_get_fullinfo", lib.get_fullinfo, why) &&
           resolve(handle, "lsl_get_xml", lib.get_xml, why) &&
           resolve(handle, "lsl_destroy_string", lib.destroy_string, why) &&
           resolve(handle, "lsl_get_name", lib.get_name, why) &&
           resolve(handle, "lsl_get_type", lib.get_type, why) &&
           resolve(handle, "lsl_get_source_id", lib.get_source_id, why) &&
           resolve(handle, "lsl_get_hostname", lib.get_hostname, why) &&
           resolve(handle, "lsl_get_channel_format", lib.get_channel_format, why) &&
           resolve(handle, "lsl_pull_sample_buf", lib.pull_sample_buf, why) &&
           resolve(handle, "lsl_pull_sample_d", lib.pull_sample_d, why) &&
           resolve(handle, "lsl_time_correction", lib.time_correction, why) &&
           resolve(handle, "lsl_push_sample_buft", lib.push_sample_buft, why);
  });
  // error is filled only here, so a usable library has an empty error and a non-null handle.
  if (lib.handle == nullptr) lib.error = dynamic_library::failure_text("Lab Streaming Layer", e);
  return lib;
}

// Never unloaded: liblsl's own threads and static destructors still run at process exit. Loaded
// without a console line, since start-up loads it to set up the LSL button, where a missing
// library shows.
const Library& library() {
  // A function-local static is initialised once, even with several threads calling. A failed load
  // is cached as well, so a missing library is not retried for the rest of the process.
  static const Library instance = open_library(CORVANE_LSL_LIB);
  return instance;
}

// The gate for every call that creates something in liblsl: it throws the cached load error
// instead of calling through null pointers.
const Library& loaded_library() {
  const Library& lib = library();
  if (lib.handle == nullptr) throw LslError(lib.error);
  return lib;
}

// Names liblsl's negative error codes -1 to -4; any other code reads "unknown error".
const char* error_code_name(int32_t code) {
  switch (code) {
    case -1:
      return "timeout";
    case -2:
      return "stream lost";
    case -3:
      return "argument error";
    case -4:
      return "internal error";
    default:
      return "unknown error";
  }
}

// Zero and positive codes, such as successes or counts, pass. A negative code throws, for example
// check(-2, "lsl_open_stream") gives "lsl_open_stream failed: stream lost (-2).".
void check(int32_t code, const char* call) {
  if (code < 0) {
    throw LslError(std::string(call) + " failed: " + error_code_name(code) + " (" +
                   std::to_string(code) + ").");
  }
}

// An inlet without recovery on the stream of `info`, opened (samples pushed from now on are
// queued). Throws LslError; the info stays the caller's.
void* open_inlet(const Library& lib, void* info, double timeout) {
  // max_buflen of 360, max_chunklen 0 so that chunks come as the sender made them, and recover 0.
  void* handle = lib.create_inlet(info, INLET_MAX_BUFFERED_SEC, 0, 0);
  if (handle == nullptr) throw LslError("lsl_create_inlet failed.");
  int32_t ec = 0;
  lib.open_stream(handle, timeout, &ec);
  // The half-made inlet is destroyed before check throws for the error, so a failed open leaves no
  // inlet behind.
  if (ec != 0) {
    lib.destroy_inlet(handle);
    check(ec, "lsl_open_stream");
  }
  return handle;
}

}  // namespace

// Compares every field. std::equal with four iterators also requires equal channel counts, so two
// descriptions that differ only in one channel's unit, or by one extra channel, are unequal.
bool LslStreamDescription::operator==(const LslStreamDescription& other) const {
  const auto same_channel = [](const LslChannel& a, const LslChannel& b) {
    return a.label == b.label && a.unit == b.unit && a.type == b.type;
  };
  return name == other.name && type == other.type && nominal_rate == other.nominal_rate &&
         source_id == other.source_id && manufacturer == other.manufacturer &&
         model == other.model &&
         std::equal(channels.begin(), channels.end(), other.channels.begin(), other.channels.end(),
                    same_channel);
}

// Builds the published EEG description. Any board mode other than "cyton8" is described as Cyton +
// Daisy. source_id joins the mode, the port and the comma-joined channel names; for example
// "cyton8", "COM3" and channels Fp1, Fp2 give "corvane-eeg cyton8 COM3 Fp1,Fp2", so changing the
// channel selection changes the id.
LslStreamDescription eeg_stream_description(const std::vector<QString>& selected_channels, int fs,
                                            const std::string& board_mode,
                                            const std::string& serial_port) {
  LslStreamDescription d;
  d.name = "Corvane EEG";
  d.type = "EEG";
  d.nominal_rate = fs;
  d.manufacturer = "OpenBCI";
  d.model = board_mode == "cyton8" ? "Cyton" : "Cyton + Daisy";
  std::string layout;
  for (const QString& name : selected_channels) {
    d.channels.push_back({name.toStdString(), "microvolts", "EEG"});
    // The comma goes only between names, never before the first one.
    layout += (layout.empty() ? "" : ",") + name.toStdString();
  }
  d.source_id = "corvane-eeg " + board_mode + " " + serial_port + " " + layout;
  return d;
}

// Never throws: it loads the library on first use and reports the cached error through `why` when
// asked.
bool lsl_library_available(std::string* why) {
  const Library& lib = library();
  if (why != nullptr) *why = lib.error;
  return lib.handle != nullptr;
}

int lsl_library_version_number() {
  return loaded_library().library_version();
}

double lsl_clock_now() {
  return loaded_library().local_clock();
}

// Checks the channel count before touching liblsl. It then writes the channels/channel (label,
// unit, type) and acquisition (manufacturer, model) metadata into the info's description and opens
// the outlet on it.
LslOutlet::LslOutlet(LslStreamDescription description) : description_(std::move(description)) {
  const Library& lib = loaded_library();
  const auto count = static_cast<int32_t>(description_.channels.size());
  // A description with no channels is refused here, before any liblsl object exists.
  if (count <= 0) throw LslError("lsl_create_streaminfo failed: the stream has no channel.");
  void* info = lib.create_streaminfo(description_.name.c_str(), description_.type.c_str(), count,
                                     description_.nominal_rate, CFT_DOUBLE64,
                                     description_.source_id.c_str());
  if (info == nullptr) throw LslError("lsl_create_streaminfo failed: liblsl refused the stream.");
  void* desc = lib.get_desc(info);
  void* channels = lib.append_child(desc, "channels");
  for (const LslChannel& c : description_.channels) {
    void* channel = lib.append_child(channels, "channel");
    lib.append_child_value(channel, "label", c.label.c_str());
    lib.append_child_value(channel, "unit", c.unit.c_str());
    lib.append_child_value(channel, "type", c.type.c_str());
  }
  void* acquisition = lib.append_child(desc, "acquisition");
  lib.append_child_value(acquisition, "manufacturer", description_.manufacturer.c_str());
  lib.append_child_value(acquisition, "model", description_.model.c_str());
  // The outlet keeps its own copy of the info.
  handle_ = lib.create_outlet(info, 0, OUTLET_MAX_BUFFERED_SEC);
  lib.destroy_streaminfo(info);
  if (handle_ == nullptr) throw LslError("lsl_create_outlet failed: liblsl refused the outlet.");
  debug_log("stream", "LSL outlet opened", "channels=" + text_form(count),
            "rate=" + QString::number(description_.nominal_rate).toStdString());
}

// library() without the check is enough here, since a non-null handle_ proves the library was
// loaded.
LslOutlet::~LslOutlet() {
  if (handle_ != nullptr) {
    library().destroy_outlet(handle_);
    debug_log("stream", "LSL outlet closed");
  }
}

// An empty block returns without calling liblsl. Otherwise the block must be channels by samples
// with one stamp per sample; for example 8 channels by 250 samples needs 250 stamps and sends 2000
// values.
void LslOutlet::push(const RowMatrix& block, const std::vector<double>& timestamps) {
  const auto channels = static_cast<Eigen::Index>(description_.channels.size());
  if (block.cols() == 0) return;
  if (block.rows() != channels || timestamps.size() != static_cast<std::size_t>(block.cols())) {
    throw LslError("lsl_push_chunk_dtn refused: a block of " + std::to_string(block.rows()) +
                   " x " + std::to_string(block.cols()) + " with " +
                   std::to_string(timestamps.size()) + " stamps does not fit a stream of " +
                   std::to_string(channels) + " channels.");
  }
  // liblsl takes all channels of one sample, then the next sample: the column-major order of the
  // channel-by-sample block.
  interleaved_.resize(static_cast<std::size_t>(block.size()));
  // Assigning into a column-major map converts storage order. Channels a and b with samples 1 and
  // 2 become a1, b1, a2, b2. interleaved_ is a member, so its capacity carries over from one push
  // to the next.
  Eigen::Map<Eigen::MatrixXd>(interleaved_.data(), block.rows(), block.cols()) = block;
  check(
      library().push_chunk_dtn(handle_, interleaved_.data(),
                               static_cast<unsigned long>(interleaved_.size()), timestamps.data()),
      "lsl_push_chunk_dtn");
}

// Waits up to `timeout` for at least one stream with this exact name and takes the first one
// found. The channel count is read before the info is freed.
LslInlet::LslInlet(const std::string& name, double timeout) {
  const Library& lib = loaded_library();
  void* info = nullptr;
  // Both a count below one and a null info mean no stream was found.
  if (lib.resolve_byprop(&info, 1, "name", name.c_str(), 1, timeout) < 1 || info == nullptr)
    throw LslError("lsl_resolve_byprop found no stream named \"" + name + "\".");
  channel_count_ = lib.get_channel_count(info);
  // No recovery: a consumer here wants to see the stream end, not wait for it to come back.
  handle_ = open_inlet(lib, info, timeout);
  lib.destroy_streaminfo(info);
}

LslInlet::~LslInlet() {
  if (handle_ != nullptr) library().destroy_inlet(handle_);
}

// Fetches the full info, with its description, from the open inlet and copies out its XML. Both
// the liblsl string and the info are freed before returning; a null XML gives an empty string.
std::string LslInlet::info_xml(double timeout) const {
  const Library& lib = library();
  int32_t ec = 0;
  void* info = lib.get_fullinfo(handle_, timeout, &ec);
  check(ec, "lsl_get_fullinfo");
  if (info == nullptr) throw LslError("lsl_get_fullinfo returned no info.");
  char* xml = lib.get_xml(info);
  std::string text = xml ? xml : "";
  if (xml) lib.destroy_string(xml);
  lib.destroy_streaminfo(info);
  return text;
}

// Appends to `values` (sample-major) and `timestamps` instead of replacing them. It first grows
// both by the most that could arrive, then trims to what liblsl wrote. For example, with 8
// channels and max_samples 32 there is room for 256 values; if 80 are written, 10 samples are kept
// and 10 stamps added.
long long LslInlet::pull(std::vector<double>& values, std::vector<double>& timestamps,
                         long long max_samples, double timeout) {
  if (max_samples <= 0 || channel_count_ <= 0) return 0;
  const std::size_t old_values = values.size();
  const std::size_t old_stamps = timestamps.size();
  const auto samples = static_cast<std::size_t>(max_samples);
  values.resize(old_values + samples * static_cast<std::size_t>(channel_count_));
  timestamps.resize(old_stamps + samples);
  int32_t ec = 0;
  const unsigned long written = library().pull_chunk_d(
      handle_, values.data() + old_values, timestamps.data() + old_stamps,
      static_cast<unsigned long>(samples * static_cast<std::size_t>(channel_count_)),
      static_cast<unsigned long>(samples), timeout, &ec);
  // The number of samples comes from the element count liblsl reports.
  const std::size_t pulled = written / static_cast<unsigned long>(channel_count_);
  values.resize(old_values + pulled * static_cast<std::size_t>(channel_count_));
  timestamps.resize(old_stamps + pulled);
  // A wait that ends with nothing to pull is not a failure.
  if (ec != -1) check(ec, "lsl_pull_chunk_d");
  return static_cast<long long>(pulled);
}

namespace {

std::string text_of(const char* text) {
  return text ? std::string(text) : std::string();
}

// Any channel format other than string counts as numeric.
LslStreamInfo stream_info_of(const Library& lib, void* info) {
  LslStreamInfo out;
  out.name = text_of(lib.get_name(info));
  out.type = text_of(lib.get_type(info));
  out.source_id = text_of(lib.get_source_id(info));
  out.hostname = text_of(lib.get_hostname(info));
  out.channel_count = lib.get_channel_count(info);
  out.numeric = lib.get_channel_format(info) != CFT_STRING;
  return out;
}

// Streams of one property's value seen within `wait` seconds; the infos are the caller's.
std::vector<void*> resolve_infos(const Library& lib, const char* prop, const std::string& value,
                                 int minimum, double wait) {
  // Room for up to 64 infos. A negative result is treated as none found, and the resize drops the
  // unused null slots.
  std::vector<void*> infos(MAX_RESOLVED_STREAMS, nullptr);
  const int32_t found = lib.resolve_byprop(infos.data(), static_cast<uint32_t>(infos.size()), prop,
                                           value.c_str(), minimum, wait);
  infos.resize(static_cast<std::size_t>(std::max<int32_t>(0, found)));
  return infos;
}

}  // namespace

// Returns plain copies of each stream's fields. Every liblsl info is freed right after its copy is
// made, so no handle leaves this function.
std::vector<LslStreamInfo> lsl_find_streams(const std::string& type, double wait) {
  const Library& lib = loaded_library();
  std::vector<LslStreamInfo> out;
  for (void* info : resolve_infos(lib, "type", type, 0, wait)) {
    out.push_back(stream_info_of(lib, info));
    lib.destroy_streaminfo(info);
  }
  return out;
}

// Looks the stream up by source_id when it has one, otherwise by name, and uses the first match.
// The channel count is raised to at least 1 so the pull buffers always have a slot.
LslMarkerInlet::LslMarkerInlet(const LslStreamInfo& stream, double timeout) {
  const Library& lib = loaded_library();
  const bool by_id = !stream.source_id.empty();
  std::vector<void*> infos = resolve_infos(lib, by_id ? "source_id" : "name",
                                           by_id ? stream.source_id : stream.name, 1, timeout);
  if (infos.empty()) throw LslError("no marker stream \"" + stream.name + "\" found.");
  const LslStreamInfo found = stream_info_of(lib, infos.front());
  channel_count_ = std::max(1, found.channel_count);
  numeric_ = found.numeric;
  // No recovery inside liblsl: a lost stream is reported, and looked for again by its reader.
  try {
    handle_ = open_inlet(lib, infos.front(), timeout);
  } catch (...) {
    for (void* info : infos) lib.destroy_streaminfo(info);
    throw;
  }
  for (void* info : infos) lib.destroy_streaminfo(info);
  // The pull buffers are sized once, to the channel count, and reused by every pull.
  numbers_.assign(static_cast<std::size_t>(channel_count_), 0.0);
  strings_.assign(static_cast<std::size_t>(channel_count_), nullptr);
  lengths_.assign(static_cast<std::size_t>(channel_count_), 0);
}

LslMarkerInlet::~LslMarkerInlet() {
  if (handle_ != nullptr) library().destroy_inlet(handle_);
}

// Reads a numeric marker into `value` (label cleared) or a string marker into `label` (value NaN);
// only the first channel is used. A marker is reported only when there is no error and the stamp
// is non-zero. Otherwise label and value keep their old contents, while stamp is always
// overwritten.
LslMarkerInlet::Pulled LslMarkerInlet::pull(std::string& label, double& value, double& stamp,
                                            double timeout) {
  const Library& lib = library();
  int32_t ec = 0;
  if (numeric_) {
    stamp = lib.pull_sample_d(handle_, numbers_.data(), channel_count_, timeout, &ec);
    if (ec == 0 && stamp != 0.0) {
      value = numbers_[0];
      label.clear();
    }
  } else {
    // Resetting the slots means only pointers that liblsl filled in this call get freed below.
    std::fill(strings_.begin(), strings_.end(), nullptr);
    stamp = lib.pull_sample_buf(handle_, strings_.data(), lengths_.data(), channel_count_, timeout,
                                &ec);
    if (ec == 0 && stamp != 0.0) {
      // The length-aware copy keeps a label whole even if it contains a NUL byte.
      label = strings_[0] ? std::string(strings_[0], lengths_[0]) : std::string();
      value = std::numeric_limits<double>::quiet_NaN();
    }
    // Every string liblsl returned is freed, including those of channels after the first.
    for (char* text : strings_) {
      if (text) lib.destroy_string(text);
    }
  }
  // A lost stream and a timeout are returned as results for the reader to handle; only other
  // errors throw.
  if (ec == LSL_LOST) return Pulled::lost;
  if (ec != 0 && ec != LSL_TIMEOUT) check(ec, "lsl_pull_sample");
  return ec == 0 && stamp != 0.0 ? Pulled::marker : Pulled::nothing;
}

// Unlike pull, any error here throws, a timeout included.
double LslMarkerInlet::time_correction(double timeout) {
  int32_t ec = 0;
  const double correction = library().time_correction(handle_, timeout, &ec);
  check(ec, "lsl_time_correction");
  return correction;
}

// A single string channel with nominal rate 0.0, which liblsl treats as an irregular stream.
LslMarkerOutlet::LslMarkerOutlet(const std::string& name, const std::string& source_id) {
  const Library& lib = loaded_library();
  void* info =
      lib.create_streaminfo(name.c_str(), "Markers", 1, 0.0, CFT_STRING, source_id.c_str());
  if (info == nullptr) throw LslError("lsl_create_streaminfo failed: liblsl refused the stream.");
  handle_ = lib.create_outlet(info, 0, OUTLET_MAX_BUFFERED_SEC);
  lib.destroy_streaminfo(info);
  if (handle_ == nullptr) throw LslError("lsl_create_outlet failed: liblsl refused the outlet.");
}

LslMarkerOutlet::~LslMarkerOutlet() {
  if (handle_ != nullptr) library().destroy_outlet(handle_);
}

// The label goes with its byte length, so it is sent whole; the stamp is the caller's.
void LslMarkerOutlet::push(const std::string& label, double stamp) {
  const char* data[] = {label.data()};
  const uint32_t lengths[] = {static_cast<uint32_t>(label.size())};
  check(library().push_sample_buft(handle_, data, lengths, stamp), "lsl_push_sample_buft");
}

namespace detail {

// Loads the given path apart from the cached library and closes it again at once. It returns the
// load error, empty when the path loads and every symbol resolves, and leaves the shared table
// untouched.
std::string lsl_load_error(const std::string& path) {
  Library lib = open_library(path);
  if (lib.handle != nullptr) dlclose(lib.handle);
  return lib.error;
}

}  // namespace detail
}  // namespace corvane
