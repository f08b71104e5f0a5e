// The settings record's file and store forms, and the key-by-key reading of both.
#include "settings/settings_record.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariantList>
#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>

#include "config.h"

namespace corvane {

// Compares the two records member by member over the chain below. A member of SettingsRecord that
// is missing from this chain is ignored, so two records that differ only in that member compare
// equal.
bool operator==(const SettingsRecord& a, const SettingsRecord& b) {
  return a.port == b.port && a.board_mode == b.board_mode && a.window == b.window &&
         a.channels == b.channels && a.bandpass_on == b.bandpass_on &&
         a.bandpass_low_hz == b.bandpass_low_hz && a.bandpass_high_hz == b.bandpass_high_hz &&
         a.notch_on == b.notch_on && a.notch_hz == b.notch_hz &&
         a.time_window_sec == b.time_window_sec && a.time_scale_uv == b.time_scale_uv &&
         a.sweep == b.sweep && a.fft_y_max == b.fft_y_max && a.fft_view == b.fft_view &&
         a.fft_window_sec == b.fft_window_sec && a.fft_min_hz == b.fft_min_hz &&
         a.fft_max_hz == b.fft_max_hz && a.fft_filtered == b.fft_filtered &&
         a.fft_y_scale == b.fft_y_scale && a.head_metric == b.head_metric &&
         a.head_target_hz == b.head_target_hz && a.head_auto_scale == b.head_auto_scale &&
         a.head_contour == b.head_contour && a.head_min_uv == b.head_min_uv &&
         a.head_max_uv == b.head_max_uv && a.electrodes == b.electrodes &&
         a.full_view == b.full_view && a.main_splitter == b.main_splitter &&
         a.right_splitter == b.right_splitter && a.recording_folder == b.recording_folder &&
         a.recording_format == b.recording_format && a.trigger_inputs == b.trigger_inputs;
}

namespace {

// The board modes a file or store may name. read_electrodes walks this list in this order, and an
// electrode group under any other mode name is skipped without a refusal.
const QStringList BOARD_MODES = {"cyton8", "daisy16"};

// Any text other than "cyton8" counts as 16 channels, unknown modes included. read_electrodes uses
// this as the top channel number an electrode may take.
int mode_channel_count(const QString& mode) {
  return mode == "cyton8" ? 8 : 16;
}

// Turns splitter sizes into a QVariantList so that to_tree can store them. flatten later spreads
// the list into keys numbered from 1.
QVariantList int_list(const std::vector<int>& values) {
  QVariantList list;
  for (int v : values) list.append(v);
  return list;
}

// Looks the node up in the head plot's position table with at(). to_tree uses the result as the
// key for each assigned electrode.
QString electrode_label(int node) {
  return QString::fromStdString(config::ELECTRODE_POSITIONS.at(node).label);
}

// Reverses electrode_label with a linear scan that ignores case, and returns the first node whose
// label matches. It gives nullopt when no label matches, and read_electrodes refuses the whole
// mode for that.
std::optional<int> electrode_node(const QString& label) {
  for (const auto& [node, electrode] : config::ELECTRODE_POSITIONS) {
    if (label.compare(QString::fromStdString(electrode.label), Qt::CaseInsensitive) == 0) {
      return node;
    }
  }
  return std::nullopt;
}

// The record as nested groups; the machine's own keys only when asked.
QVariantMap to_tree(const SettingsRecord& r, bool machine, int channel_count) {
  // Builds the nested groups that both forms share. machine=false, the file form, leaves out the
  // connection and window groups. An absent window placement writes no window group, and empty
  // splitter lists write no key, so reading back keeps whatever the reader already holds.
  QVariantMap tree;
  if (machine) {
    tree["connection"] = QVariantMap{{"port", r.port}, {"board_mode", r.board_mode}};
    if (r.window) {
      tree["window"] = QVariantMap{{"x", r.window->x},
                                   {"y", r.window->y},
                                   {"width", r.window->width},
                                   {"height", r.window->height},
                                   {"maximized", r.window->maximized}};
    }
  }
  QVariantList channels;
  // Writes at most channel_count channels. For example, channel_count 8 against a record holding
  // 16 channels writes only the first 8. read_channels then accepts the file because it holds
  // exactly 8.
  const int n = std::min<int>(channel_count, static_cast<int>(r.channels.size()));
  for (int i = 0; i < n; ++i) {
    const ChannelConfig& c = r.channels[static_cast<std::size_t>(i)];
    channels.append(QVariantMap{{"enabled", c.enabled},
                                {"gain", QString::fromStdString(c.gain)},
                                {"input_type", QString::fromStdString(c.input_type)},
                                {"bias", QString::fromStdString(c.bias)},
                                {"srb2", QString::fromStdString(c.srb2)},
                                {"srb1", QString::fromStdString(c.srb1)}});
  }
  tree["channels"] = channels;
  // A time scale of 0 or below is written as the text "auto", and an empty fft_y_max is written
  // the same way. TreeReader's is_auto checks turn "auto" back into 0 and into an empty value.
  tree["time_series"] =
      QVariantMap{{"bandpass", r.bandpass_on},
                  {"bandpass_low_hz", r.bandpass_low_hz},
                  {"bandpass_high_hz", r.bandpass_high_hz},
                  {"notch", r.notch_on},
                  {"notch_hz", r.notch_hz},
                  {"window_sec", r.time_window_sec},
                  {"scale_uv", r.time_scale_uv > 0 ? QVariant(r.time_scale_uv) : QVariant("auto")},
                  {"sweep", r.sweep}};
  tree["spectrum"] =
      QVariantMap{{"view", r.fft_view},
                  {"window_sec", r.fft_window_sec},
                  {"min_hz", r.fft_min_hz},
                  {"max_hz", r.fft_max_hz},
                  {"filtered", r.fft_filtered},
                  {"y_scale", r.fft_y_scale},
                  {"y_max", r.fft_y_max ? QVariant(*r.fft_y_max) : QVariant("auto")}};
  QVariantMap electrodes;
  // Each mode's map from node to channel becomes a map from label to channel. An empty assignment
  // gives an empty group, which flatten stores as an empty text and read_electrodes reads back as
  // an empty assignment.
  for (const auto& [mode, assignment] : r.electrodes) {
    QVariantMap by_label;
    for (const auto& [node, channel] : assignment) by_label[electrode_label(node)] = channel;
    electrodes[mode] = by_label;
  }
  tree["head_plot"] =
      QVariantMap{{"metric", r.head_metric},         {"target_hz", r.head_target_hz},
                  {"auto_scale", r.head_auto_scale}, {"contour", r.head_contour},
                  {"min_uv", r.head_min_uv},         {"max_uv", r.head_max_uv},
                  {"electrodes", electrodes}};
  // The layout group always carries full_view. The splitter keys appear only when sizes are held.
  QVariantMap layout{{"full_view", r.full_view}};
  if (!r.main_splitter.empty()) layout["main_splitter"] = int_list(r.main_splitter);
  if (!r.right_splitter.empty()) layout["right_splitter"] = int_list(r.right_splitter);
  tree["layout"] = layout;
  tree["recording"] = QVariantMap{{"folder", r.recording_folder}, {"format", r.recording_format}};
  tree["markers"] = QVariantMap{{"trigger_inputs", r.trigger_inputs}};
  return tree;
}

// Reads the groups of a tree into a record, key by key.
class TreeReader {
 public:
  // Holds a reference to the tree, so the tree must outlive the reader. out->record must already
  // hold the current settings, because each key that is missing or refused leaves its value as it
  // was.
  TreeReader(const QVariantMap& tree, SettingsReadResult* out) : tree_(tree), out_(out) {}

  // Reads every known group in a fixed order and overwrites only the values it accepts. Each bad
  // value adds one "key: reason" line to out->refused. A missing group or key is skipped without a
  // line, and unknown keys are ignored.
  void read(bool machine) {
    SettingsRecord& r = out_->record;
    if (machine) {
      if (const auto g = group("connection")) {
        text(*g, "connection.port", &r.port);
        choice(*g, "connection.board_mode", BOARD_MODES, &r.board_mode);
      }
      read_window();
    }
    read_channels();
    if (const auto g = group("time_series")) {
      flag(*g, "time_series.bandpass", &r.bandpass_on);
      real(*g, "time_series.bandpass_low_hz", 0.1, 60.0, &r.bandpass_low_hz);
      real(*g, "time_series.bandpass_high_hz", 1.0, 120.0, &r.bandpass_high_hz);
      flag(*g, "time_series.notch", &r.notch_on);
      whole_choice(*g, "time_series.notch_hz", {50, 60}, &r.notch_hz);
      whole_choice(*g, "time_series.window_sec", {1, 2, 5, 10, 20}, &r.time_window_sec);
      // "auto" is tested before whole_choice, since whole_choice would refuse it. It maps to 0,
      // which to_tree writes back as "auto".
      if (is_auto(g->value("scale_uv"))) {
        r.time_scale_uv = 0;
      } else {
        whole_choice(*g, "time_series.scale_uv", {10, 25, 50, 100, 200, 500, 1000},
                     &r.time_scale_uv);
      }
      flag(*g, "time_series.sweep", &r.sweep);
    }
    if (const auto g = group("spectrum")) {
      choice(*g, "spectrum.view", {"fft", "band_power"}, &r.fft_view);
      whole_choice(*g, "spectrum.window_sec", {2, 4, 5, 8, 10}, &r.fft_window_sec);
      real(*g, "spectrum.min_hz", 0.0, 50.0, &r.fft_min_hz);
      real(*g, "spectrum.max_hz", 0.1, 50.0, &r.fft_max_hz);
      flag(*g, "spectrum.filtered", &r.fft_filtered);
      choice(*g, "spectrum.y_scale", {"linear", "log"}, &r.fft_y_scale);
      // An absent y_max leaves the current value. A value that is present is read into a local
      // variable, and a refusal is detected by the refusal count growing, because real() writes
      // nothing on a refusal.
      if (is_auto(g->value("y_max"))) {
        r.fft_y_max.reset();
      } else if (g->contains("y_max")) {
        // In the unit of the spectrum's scale: µV, or dB on the logarithmic one.
        double y_max = 0.0;
        // Counts refusals before the read so that only an accepted value sets the optional. A
        // refused value neither clears nor changes the current one.
        const int refused = out_->refused.size();
        real(*g, "spectrum.y_max", -1000.0, 1e7, &y_max);
        if (out_->refused.size() == refused) r.fft_y_max = y_max;
      }
    }
    if (const auto g = group("head_plot")) {
      choice(*g, "head_plot.metric", {"rms", "alpha", "beta", "gamma", "target", "impedance"},
             &r.head_metric);
      real(*g, "head_plot.target_hz", 0.5, 60.0, &r.head_target_hz);
      flag(*g, "head_plot.auto_scale", &r.head_auto_scale);
      flag(*g, "head_plot.contour", &r.head_contour);
      real(*g, "head_plot.min_uv", 0.0, 1e7, &r.head_min_uv);
      real(*g, "head_plot.max_uv", 0.01, 1e7, &r.head_max_uv);
      read_electrodes(*g);
    }
    if (const auto g = group("layout")) {
      choice(*g, "layout.full_view", {"normal", "time", "fft", "heatmap"}, &r.full_view);
      sizes(*g, "layout.main_splitter", &r.main_splitter);
      sizes(*g, "layout.right_splitter", &r.right_splitter);
    }
    if (const auto g = group("recording")) {
      text(*g, "recording.folder", &r.recording_folder);
      choice(*g, "recording.format", {"csv", "bdf"}, &r.recording_format);
    }
    if (const auto g = group("markers")) flag(*g, "markers.trigger_inputs", &r.trigger_inputs);
  }

 private:
  // The group-qualified key names the value in messages, and only its last part is looked up. For
  // example, "time_series.bandpass" is looked up as "bandpass".
  static QString last_part(const QString& key) { return key.section('.', -1); }

  void refuse(const QString& key, const QString& why) { out_->refused << key + ": " + why; }

  // Describes a bad value for a refusal line. Maps and lists become "a group", an empty text
  // becomes "an empty value", and anything else is its text in quotes.
  static QString shown(const QVariant& v) {
    if (v.type() == QVariant::Map || v.type() == QVariant::List) return "a group";
    const QString text = v.toString();
    return text.isEmpty() ? QStringLiteral("an empty value") : "\"" + text + "\"";
  }

  // A missing group gives nullopt without a refusal. A group that is present but is not a map
  // gives nullopt and is refused under the group's name.
  std::optional<QVariantMap> group(const QString& name) {
    if (!tree_.contains(name)) return std::nullopt;
    const QVariant v = tree_.value(name);
    if (v.type() != QVariant::Map) {
      refuse(name, "not a group of settings");
      return std::nullopt;
    }
    return v.toMap();
  }

  static bool is_auto(const QVariant& v) {
    return v.type() == QVariant::String && v.toString() == "auto";
  }

  // Takes a real bool or exactly the texts "true" and "false", because a value from the flattened
  // store may come back as text. Other casings, numbers and other types give nullopt.
  static std::optional<bool> as_bool(const QVariant& v) {
    if (v.type() == QVariant::Bool) return v.toBool();
    if (v.type() == QVariant::String) {
      if (v.toString() == "true") return true;
      if (v.toString() == "false") return false;
    }
    return std::nullopt;
  }

  // Takes numbers and texts that parse as numbers, and refuses every other type, bools included.
  // NaN and infinities are refused as well, so range checks never see them.
  static std::optional<double> as_real(const QVariant& v) {
    bool ok = false;
    double x = 0.0;
    switch (v.type()) {
      case QVariant::Double:
      case QVariant::Int:
      case QVariant::LongLong:
      case QVariant::UInt:
      case QVariant::ULongLong:
      case QVariant::String:
        x = v.toDouble(&ok);
        break;
      default:
        break;
    }
    if (!ok || !std::isfinite(x)) return std::nullopt;
    return x;
  }

  // Takes a number only if it is whole and its size is at most 1e9, which keeps the cast to int in
  // range. For example, 4.0 gives 4, 4.5 gives nullopt and the text "10" gives 10.
  static std::optional<int> as_whole(const QVariant& v) {
    const auto x = as_real(v);
    if (!x || std::floor(*x) != *x || std::fabs(*x) > 1e9) return std::nullopt;
    return static_cast<int>(*x);
  }

  // Sets *out only for a valid value. An absent key is a no-op, and a bad value adds a refusal and
  // keeps the old value.
  void flag(const QVariantMap& g, const QString& key, bool* out) {
    const QString name = last_part(key);
    if (!g.contains(name)) return;
    if (const auto b = as_bool(g.value(name))) {
      *out = *b;
    } else {
      refuse(key, shown(g.value(name)) + " is not true or false");
    }
  }

  // The bounds are inclusive. For example, bandpass_low_hz 0.05 is refused as "0.05 is outside 0.1
  // to 60" and the current cutoff stays.
  void real(const QVariantMap& g, const QString& key, double low, double high, double* out) {
    const QString name = last_part(key);
    if (!g.contains(name)) return;
    const auto x = as_real(g.value(name));
    if (!x) {
      refuse(key, shown(g.value(name)) + " is not a number");
    } else if (*x < low || *x > high) {
      refuse(key, QString::number(*x) + " is outside " + QString::number(low) + " to " +
                      QString::number(high));
    } else {
      *out = *x;
    }
  }

  // The value must be a whole number from the allowed set, and the set also builds the refusal
  // message. For example, window_sec 3 is refused as "\"3\" is not one of 1, 2, 5, 10, 20", while
  // the text "5" is accepted.
  void whole_choice(const QVariantMap& g, const QString& key, const std::vector<int>& allowed,
                    int* out) {
    const QString name = last_part(key);
    if (!g.contains(name)) return;
    const auto x = as_whole(g.value(name));
    if (x && std::find(allowed.begin(), allowed.end(), *x) != allowed.end()) {
      *out = *x;
      return;
    }
    QStringList texts;
    for (int a : allowed) texts << QString::number(a);
    refuse(key, shown(g.value(name)) + " is not one of " + texts.join(", "));
  }

  // Only a string value is accepted. A number in the folder or port key is refused rather than
  // converted.
  void text(const QVariantMap& g, const QString& key, QString* out) {
    const QString name = last_part(key);
    if (!g.contains(name)) return;
    if (g.value(name).type() == QVariant::String) {
      *out = g.value(name).toString();
    } else {
      refuse(key, shown(g.value(name)) + " is not a text");
    }
  }

  // Requires a string that matches an allowed entry exactly, case included. The bool result lets
  // read_channels convert the accepted value before storing it.
  bool choice_value(const QVariant& v, const QString& key, const QStringList& allowed,
                    QString* out) {
    if (v.type() == QVariant::String && allowed.contains(v.toString())) {
      *out = v.toString();
      return true;
    }
    refuse(key, shown(v) + " is not one of " + allowed.join(", "));
    return false;
  }

  void choice(const QVariantMap& g, const QString& key, const QStringList& allowed, QString* out) {
    const QString name = last_part(key);
    if (g.contains(name)) choice_value(g.value(name), key, allowed, out);
  }

  // A list as the file writes it, or as the store does: a group keyed "1", "2", ...; an empty
  // text stands for an empty list.
  std::optional<QVariantList> list_of(const QVariant& v) {
    // A real list comes from the file form. An empty text is the marker flatten writes for an
    // empty list.
    if (v.type() == QVariant::List) return v.toList();
    if (v.type() == QVariant::String && v.toString().isEmpty()) return QVariantList();
    // The store form is a map keyed "1" to "n". Its size must equal the highest key with no gaps,
    // so keys 1, 2 and 4 fail when "3" is looked up.
    if (v.type() != QVariant::Map) return std::nullopt;
    const QVariantMap m = v.toMap();
    QVariantList list;
    for (int i = 1; i <= m.size(); ++i) {
      if (!m.contains(QString::number(i))) return std::nullopt;
      list.append(m.value(QString::number(i)));
    }
    return list;
  }

  // Accepts a pair of whole sizes from 0 to 100000 px and nothing else. A bad entry breaks the
  // loop, leaving fewer than two values, so the old sizes stay and one refusal is added. A list of
  // any other length is refused the same way.
  void sizes(const QVariantMap& g, const QString& key, std::vector<int>* out) {
    const QString name = last_part(key);
    if (!g.contains(name)) return;
    const auto list = list_of(g.value(name));
    std::vector<int> values;
    if (list && list->size() == 2) {
      for (const QVariant& v : *list) {
        const auto x = as_whole(v);
        if (!x || *x < 0 || *x > 100000) break;
        values.push_back(*x);
      }
    }
    if (values.size() == 2) {
      *out = values;
    } else {
      refuse(key, "not two sizes of 0 to 100000 px");
    }
  }

  // Starts from the current placement, or a default one when there is none, so keys absent from
  // the group keep their values. All keys are read before any is committed.
  void read_window() {
    const auto g = group("window");
    if (!g) return;
    WindowPlacement w = out_->record.window.value_or(WindowPlacement{});
    const std::size_t before = static_cast<std::size_t>(out_->refused.size());
    for (const auto& [name, field] :
         std::vector<std::pair<QString, int*>>{{"x", &w.x}, {"y", &w.y}}) {
      if (!g->contains(name)) continue;
      const auto x = as_whole(g->value(name));
      if (x && std::abs(*x) <= 100000) {
        *field = *x;
      } else {
        refuse("window." + name, shown(g->value(name)) + " is not a position in px");
      }
    }
    for (const auto& [name, field] :
         std::vector<std::pair<QString, int*>>{{"width", &w.width}, {"height", &w.height}}) {
      if (!g->contains(name)) continue;
      const auto x = as_whole(g->value(name));
      if (x && *x >= 100 && *x <= 100000) {
        *field = *x;
      } else {
        refuse("window." + name, shown(g->value(name)) + " is outside 100 to 100000 px");
      }
    }
    // A refused maximized value also counts in the check below, because it goes through the same
    // refusal list.
    flag(*g, "window.maximized", &w.maximized);
    // A placement is kept whole or not at all: half of one would put the window nowhere.
    if (static_cast<std::size_t>(out_->refused.size()) == before && w.width > 0 && w.height > 0) {
      out_->record.window = w;
    }
  }

  void read_channels() {
    // A list of any length other than 8 or 16 is refused whole. Otherwise each channel is read on
    // its own, and a bad channel or a bad field within it is refused while the rest are kept.
    if (!tree_.contains("channels")) return;
    const auto list = list_of(tree_.value("channels"));
    if (!list || (list->size() != 8 && list->size() != 16)) {
      refuse("channels", "not a list of 8 or 16 channels");
      return;
    }
    // Grows the record to 16 channels so that indexing is in range for either list length. A
    // record that already holds 16 or more channels is never shrunk.
    if (out_->record.channels.size() < 16) out_->record.channels.resize(16);
    // The codes are compared as texts, and choice_value accepts only strings, so a JSON number
    // such as 1 for gain is refused.
    const QStringList binary = {"0", "1"};
    const QStringList gains = {"0", "1", "2", "3", "4", "5", "6"};
    const QStringList inputs = {"0", "1", "2", "3", "4", "5", "6", "7"};
    for (int i = 0; i < list->size(); ++i) {
      const QString key = "channels." + QString::number(i + 1);
      const QVariant v = list->at(i);
      if (v.type() != QVariant::Map) {
        refuse(key, "not a group of channel settings");
        continue;
      }
      const QVariantMap g = v.toMap();
      ChannelConfig& c = out_->record.channels[static_cast<std::size_t>(i)];
      flag(g, key + ".enabled", &c.enabled);
      for (const auto& [name, allowed, field] :
           std::vector<std::tuple<QString, QStringList, std::string*>>{
               {"gain", gains, &c.gain},
               {"input_type", inputs, &c.input_type},
               {"bias", binary, &c.bias},
               {"srb2", binary, &c.srb2},
               {"srb1", binary, &c.srb1}}) {
        QString value;
        if (g.contains(name) && choice_value(g.value(name), key + "." + name, allowed, &value)) {
          *field = value.toStdString();
        }
      }
    }
    // Records how many channels the tree actually held, 8 or 16, even when some of them were
    // refused.
    out_->channels_read = static_cast<int>(list->size());
  }

  // Each mode's assignment is taken whole: one bad electrode refuses that mode's assignment, so
  // that a half-read map never hides the channels it dropped.
  void read_electrodes(const QVariantMap& head) {
    // Only modes in BOARD_MODES are read. A mode that is absent keeps its current assignment, and
    // an empty text clears it. Both an accepted map and a cleared one are listed in
    // electrode_modes_read.
    if (!head.contains("electrodes")) return;
    const QVariant all = head.value("electrodes");
    if (all.type() != QVariant::Map) {
      refuse("head_plot.electrodes", "not a group of board modes");
      return;
    }
    const QVariantMap modes = all.toMap();
    for (const QString& mode : BOARD_MODES) {
      if (!modes.contains(mode)) continue;
      const QString key = "head_plot.electrodes." + mode;
      const QVariant v = modes.value(mode);
      if (v.type() == QVariant::String && v.toString().isEmpty()) {
        out_->record.electrodes[mode] = {};
        out_->electrode_modes_read << mode;
        continue;
      }
      if (v.type() != QVariant::Map) {
        refuse(key, "not a group of electrodes");
        continue;
      }
      std::map<int, int> assignment;
      std::set<int> channels;
      QString why;
      const QVariantMap by_label = v.toMap();
      // Stops at the first problem found. Labels are checked against the head plot's electrodes,
      // channels must be within 1 to the mode's channel count, and each channel may appear on only
      // one electrode. For example, two labels both on channel 3 refuse the mode.
      for (auto it = by_label.begin(); it != by_label.end() && why.isEmpty(); ++it) {
        const auto node = electrode_node(it.key());
        const auto channel = as_whole(it.value());
        if (!node) {
          why = "\"" + it.key() + "\" is not an electrode of the head plot";
        } else if (!channel || *channel < 1 || *channel > mode_channel_count(mode)) {
          why = it.key() + ": " + shown(it.value()) + " is not a channel from 1 to " +
                QString::number(mode_channel_count(mode));
        } else if (!channels.insert(*channel).second) {
          why = "channel " + QString::number(*channel) + " is on two electrodes";
        } else {
          assignment[*node] = *channel;
        }
      }
      // On a refusal the mode's current assignment stays untouched, and the mode is not listed as
      // read.
      if (!why.isEmpty()) {
        refuse(key, why);
        continue;
      }
      out_->record.electrodes[mode] = assignment;
      out_->electrode_modes_read << mode;
    }
  }

  const QVariantMap& tree_;
  SettingsReadResult* out_;
};

// Gives back the current record unchanged together with the message. Unlike read_tree it does not
// set ok, so callers see the error and keep what they hold.
SettingsReadResult unusable(const SettingsRecord& current, const QString& why) {
  SettingsReadResult result;
  result.record = current;
  result.error = why;
  return result;
}

// Sets ok even when keys were refused. The caller sees any refusals in result.refused, and the
// record starts as current so that absent keys keep their values.
SettingsReadResult read_tree(const QVariantMap& tree, const SettingsRecord& current, bool machine) {
  SettingsReadResult result;
  result.ok = true;
  result.record = current;
  TreeReader(tree, &result).read(machine);
  return result;
}

// Spreads a tree into slash-separated keys, numbering list entries from 1 to match list_of. For
// example, layout.main_splitter [300, 500] becomes "layout/main_splitter/1"=300 and
// "layout/main_splitter/2"=500. An empty map or list becomes a single empty text, so it is not
// lost.
void flatten(const QString& prefix, const QVariant& value, QVariantMap* out) {
  if (value.type() == QVariant::Map || value.type() == QVariant::List) {
    const bool is_map = value.type() == QVariant::Map;
    const QVariantMap map = value.toMap();
    const QVariantList list = value.toList();
    if ((is_map && map.isEmpty()) || (!is_map && list.isEmpty())) {
      (*out)[prefix] = QString();
      return;
    }
    if (is_map) {
      for (auto it = map.begin(); it != map.end(); ++it) flatten(prefix + "/" + it.key(), *it, out);
    } else {
      for (int i = 0; i < list.size(); ++i) {
        flatten(prefix + "/" + QString::number(i + 1), list.at(i), out);
      }
    }
    return;
  }
  (*out)[prefix] = value;
}

// Rebuilds nested maps from one split store key. An existing leaf is never overwritten, and a
// value that is not a group, found on the path, is replaced by a group. The child is copied out,
// changed and assigned back because the QVariant holds the map by value.
void insert_path(QVariantMap* tree, const QStringList& parts, int index, const QVariant& value) {
  const QString& part = parts.at(index);
  if (index == parts.size() - 1) {
    if (!tree->contains(part)) tree->insert(part, value);
    return;
  }
  QVariant& slot = (*tree)[part];
  QVariantMap child = slot.type() == QVariant::Map ? slot.toMap() : QVariantMap();
  insert_path(&child, parts, index + 1, value);
  slot = child;
}

}  // namespace

// The file form leaves out the connection and window groups. The format name and version are added
// at the top level and checked on load.
QByteArray settings_to_json(const SettingsRecord& record, int channel_count) {
  QVariantMap tree = to_tree(record, false, channel_count);
  tree["format"] = QString::fromLatin1(SETTINGS_FORMAT_NAME);
  tree["version"] = SETTINGS_FORMAT_VERSION;
  return QJsonDocument(QJsonObject::fromVariantMap(tree)).toJson(QJsonDocument::Indented);
}

// Checks run in this order: JSON parse and top-level object, format name, a whole version number
// of at least 1, then not newer than this build reads. A version stored as text or as 1.5 is
// refused. All of these failures leave the current settings as they were.
SettingsReadResult settings_from_json(const QByteArray& bytes, const SettingsRecord& current) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    return unusable(current,
                    "The file is damaged or is not a settings file (" +
                        (error.error != QJsonParseError::NoError
                             ? error.errorString() + " at byte " + QString::number(error.offset)
                             : QStringLiteral("no settings object")) +
                        ").");
  }
  const QJsonObject root = doc.object();
  if (root.value("format").toString() != QLatin1String(SETTINGS_FORMAT_NAME)) {
    return unusable(current, "The file is not a Corvane EEG settings file.");
  }
  const QJsonValue version = root.value("version");
  const double v = version.toDouble(-1.0);
  if (!version.isDouble() || v < 1 || std::floor(v) != v) {
    return unusable(current, "The settings file has no valid format version.");
  }
  if (v > SETTINGS_FORMAT_VERSION) {
    return unusable(current, QStringLiteral("The settings file was saved by a newer version of "
                                            "Corvane EEG (format %1; this version reads format "
                                            "%2 and older).")
                                 .arg(static_cast<int>(v))
                                 .arg(SETTINGS_FORMAT_VERSION));
  }
  // Read with machine=false, so connection and window keys in a file are ignored even if present.
  return read_tree(root.toVariantMap(), current, false);
}

// Uses the record's own channel count, so every held channel is stored. The flat "version" key is
// written last and so always overrides anything flattened under that name.
QVariantMap settings_to_store_map(const SettingsRecord& record) {
  QVariantMap flat;
  const QVariantMap tree = to_tree(record, true, static_cast<int>(record.channels.size()));
  for (auto it = tree.begin(); it != tree.end(); ++it) flatten(it.key(), *it, &flat);
  flat["version"] = SETTINGS_FORMAT_VERSION;
  return flat;
}

SettingsReadResult settings_from_store_map(const QVariantMap& map, const SettingsRecord& current) {
  // An empty store, such as a first run or no store file, is no error. The result is ok with the
  // current record unchanged.
  if (map.isEmpty()) return read_tree({}, current, true);
  bool ok = false;
  // Unlike the file form, the version here goes through QVariant::toInt, so a version stored as
  // text such as "1" is accepted.
  const int version = map.value("version").toInt(&ok);
  if (!ok || version < 1) return unusable(current, "the stored settings have no valid version");
  if (version > SETTINGS_FORMAT_VERSION) {
    return unusable(current,
                    QStringLiteral("the stored settings are of a newer format (%1)").arg(version));
  }
  QVariantMap tree;
  for (auto it = map.begin(); it != map.end(); ++it) {
    // Splits on '/' to undo flatten. The "version" key lands at the top of the tree, where the
    // reader ignores it.
    insert_path(&tree, it.key().split('/'), 0, it.value());
  }
  return read_tree(tree, current, true);
}

}  // namespace corvane
