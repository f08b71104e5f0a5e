// Opening, playing and closing a recording for review, and the transport bar.
#include "review/review_session.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "config.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "gui/headplot_panel.h"
#include "gui/status_bar.h"
#include "gui/theme.h"
#include "gui/time_series_panel.h"
#include "hardware/acquisition.h"
#include "logging_utils.h"
#include "markers/sample_clock.h"
#include "review/file_source.h"
#include "review/recording_reader.h"
#include "signal_processing/filters.h"
#include "state.h"

namespace corvane {
namespace {

// What the review keeps besides the shared record: the open file, the transport's widgets, and
// the board-side fields the review replaced, given back when it ends.
struct Review {
  // Shared with the file source thread, which is given the same reader when the file opens. It is
  // non-null exactly while a review is open: review_active() tests it, and
  // close_recording_review() does nothing without it.
  std::shared_ptr<RecordingReader> reader;
  QPushButton* open_button = nullptr;
  QWidget* bar = nullptr;
  QLabel* file_label = nullptr;
  QPushButton* play_button = nullptr;
  QSlider* slider = nullptr;
  QLabel* time_label = nullptr;
  QComboBox* speed_combo = nullptr;
  QPushButton* loop_button = nullptr;
  QProgressBar* index_bar = nullptr;
  QPushButton* close_button = nullptr;
  QTimer* timer = nullptr;
  // The Space, Left and Right shortcuts from build_review_controls(). They are enabled only while
  // a file is open, so these keys do nothing on the board view; Ctrl+O is not in this list and
  // works at all times.
  std::vector<QShortcut*> transport_keys;
  // The file's events in sample order, for the lines on the traces.
  std::vector<RecordingEvent> events;
  // Set for the length of open_recording_file(). A second call that arrives before the first has
  // finished returns false at once.
  bool busy = false;
  // The reader's late error is shown at most once for each opened file; open_recording_file()
  // clears this flag.
  bool late_error_shown = false;
  // The board's fields as they stood when the file was opened. close_recording_review() copies
  // them back into State. An empty title falls back to DEFAULT_TITLE.
  struct Saved {
    int fs = 250;
    int channel_count = 8;
    std::vector<int> eeg_channels;
    std::vector<QString> selected_channels;
    std::vector<int> selected_board_channels;
    std::vector<int> selected_logical_indices;
    QString title;
  } saved;
};

// A function-local static, so there is one Review for the process, built on first use; every
// function here reaches it through this call.
Review& review() {
  static Review r;
  return r;
}

const QString DEFAULT_TITLE = QStringLiteral("Corvane EEG - Time Series | Spectrum | Head Plot");

QString file_name_of(const std::string& path) {
  return QFileInfo(QString::fromStdString(path)).fileName();
}

// The sample the display has reached: the source's position less what still waits to be shown.
long long shown_position() {
  const State& s = state();
  if (!s.review_source) return 0;
  long long position = s.review_source->position();
  if (s.playback_buffer) position -= s.playback_buffer->cols();
  return std::max(0LL, position);
}

void set_transport_keys_enabled(bool enabled) {
  for (QShortcut* key : review().transport_keys) key->setEnabled(enabled);
}

// The label follows the source's own playing flag rather than a local copy. It is called after
// each change and on every transport tick, so an end of file or a read error shows as Play without
// extra bookkeeping.
void update_play_button() {
  const State& s = state();
  const bool playing = s.review_source && s.review_source->playing();
  review().play_button->setText(playing ? QStringLiteral("\u275a\u275a Pause")
                                        : QStringLiteral("\u25b6 Play"));
}

// The window's board controls while a file is open: none, but Connect (which closes the file).
void set_board_controls_for_review(bool reviewing) {
  State& s = state();
  for (QWidget* widget : std::initializer_list<QWidget*>{
           s.start_button, s.stop_button, s.start_logging_button, s.stop_logging_button,
           s.impedance_button, s.disconnect_button}) {
    if (widget && reviewing) widget->setEnabled(false);
  }
  if (!reviewing) set_connected_ui(false);
}

// Clears the display, then fills it with the samples just before `sample`, up to
// DISPLAY_BUFFER_SAMPLES of them. Example with a 2500-sample buffer: seeking to 1000 reads samples
// 0..999, and seeking to 10000 reads samples 7500..9999.
void fill_display_before(long long sample) {
  State& s = state();
  Review& r = review();
  const int channels = static_cast<int>(s.selected_channels.size());
  reset_display_buffers(channels);
  const long long first = std::max(0LL, sample - s.DISPLAY_BUFFER_SAMPLES);
  // A seek to sample 0 has nothing before it, so the display stays empty.
  if (sample <= first) return;
  RowMatrix before;
  try {
    // The file source thread reads the same reader, so the reader's lock is held around this read
    // as its header requires.
    std::lock_guard<std::mutex> reading(r.reader->lock());
    before = r.reader->read(first, sample - first);
  } catch (const RecordingError& error) {
    show_message(MessageKind::Warning, QStringLiteral("Recording error"),
                 QString::fromStdString(error.what()), s.win);
    return;
  }
  // Lost samples (NaN) are shown as the last value before them, as when playing.
  hold_missing_values(before, s.display_held_values);
  append_ring(before);
  if (is_time_display_filter_enabled()) {
    // The filters start again from a steady state at the first of these samples.
    s.time_bp_zi.reset();
    // The filtered copy goes into its own ring, next to the raw one filled above.
    append_time_bp_ring(process_time_bp_chunk(before));
  }
}

// Samples the pacing holds back until it has enough to start (after a seek, near the end of the
// file) are shown at once when nothing more comes: paused, or at the end.
void release_held_samples() {
  // Returns unless a source exists, it is paused, the pacing has not started, samples are held,
  // and the acquisition queue is empty. If samples still wait in the queue, the usual path will
  // take them.
  State& s = state();
  if (!s.review_source || s.review_source->playing() || s.playback_started || !s.playback_buffer ||
      s.playback_buffer->cols() == 0 || !s.acq_queue.empty()) {
    return;
  }
  // The held samples are copied out before reset_playback_buffer() empties the buffer.
  const RowMatrix held = s.playback_buffer->view();
  reset_playback_buffer(static_cast<int>(held.rows()));
  append_ring(held);
  if (is_time_display_filter_enabled()) append_time_bp_ring(process_time_bp_chunk(held));
  update_plot();
}

}  // namespace

// The value is floored, so 59.9 s shows as a whole 59 seconds and never as the next second.
std::string review_clock_text(double seconds) {
  return clock_text(static_cast<long long>(std::floor(seconds)), false);
}

bool review_active() {
  return review().reader != nullptr;
}

// Needs State's window, control bar layout and root layout to exist already. Every widget built
// here is made hidden or disabled until a file opens.
void build_review_controls() {
  State& s = state();
  Review& r = review();
  r.open_button = new QPushButton(QStringLiteral("Open Recording\u2026"));
  theme::make_tertiary(r.open_button);
  theme::compact_button(r.open_button);
  r.open_button->setToolTip(QStringLiteral("Open a CSV or BDF+ recording to review it (Ctrl+O)"));
  // Before the control bar's closing stretch.
  s.control_bar_layout->insertWidget(s.control_bar_layout->count() - 1, r.open_button);

  r.bar = new QWidget();
  theme::style_bar(r.bar, theme::BG_CONTROL_BAR);
  auto* layout = new QHBoxLayout(r.bar);
  layout->setContentsMargins(10, 4, 10, 4);
  layout->setSpacing(8);
  r.file_label = new QLabel();
  r.file_label->setStyleSheet(theme::label(true));
  r.play_button = new QPushButton(QStringLiteral("\u25b6 Play"));
  r.play_button->setToolTip(QStringLiteral("Play or pause (Space)"));
  r.play_button->setMinimumWidth(90);
  r.slider = new QSlider(Qt::Horizontal);
  // Without tracking, valueChanged fires once when the handle is released, so a drag causes one
  // seek rather than one per step.
  r.slider->setTracking(false);
  r.slider->setToolTip(QStringLiteral("Position in the recording (Left/Right: 5 s back/on)"));
  r.time_label = new QLabel(QStringLiteral("0:00 / 0:00"));
  r.time_label->setStyleSheet(theme::label(false, theme::TEXT_SECONDARY));
  r.time_label->setMinimumWidth(130);
  r.speed_combo = new QComboBox();
  for (double speed : REVIEW_SPEEDS) r.speed_combo->addItem(QString::number(speed) + "x", speed);
  // Index 1 of REVIEW_SPEEDS, which is 1x.
  r.speed_combo->setCurrentIndex(1);
  r.speed_combo->setToolTip(QStringLiteral("Playing speed"));
  r.loop_button = new QPushButton(QStringLiteral("Loop"));
  r.loop_button->setCheckable(true);
  r.loop_button->setToolTip(QStringLiteral("Start again from the beginning at the end"));
  r.index_bar = new QProgressBar();
  r.index_bar->setRange(0, 100);
  r.index_bar->setMaximumWidth(140);
  r.index_bar->setFormat(QStringLiteral("Reading %p%"));
  r.index_bar->setVisible(false);
  r.close_button = new QPushButton(QStringLiteral("Close Recording"));
  r.close_button->setToolTip(QStringLiteral("Close the file and return to the board"));
  layout->addWidget(r.file_label);
  layout->addWidget(r.play_button);
  layout->addWidget(r.slider, 1);
  layout->addWidget(r.time_label);
  layout->addWidget(r.speed_combo);
  layout->addWidget(r.loop_button);
  layout->addWidget(r.index_bar);
  layout->addWidget(r.close_button);
  r.bar->setVisible(false);
  // Under the control bar: system bar, control bar, then this.
  s.root_layout->insertWidget(2, r.bar);

  // The timer is parented to the bar, so it is deleted with the bar. It is started only in
  // open_recording_file() and stopped in close_recording_review().
  r.timer = new QTimer(r.bar);
  r.timer->setInterval(100);
  QObject::connect(r.timer, &QTimer::timeout, [] { update_review_transport(); });
  QObject::connect(r.open_button, &QPushButton::clicked, [] { open_recording_dialog(); });
  QObject::connect(r.play_button, &QPushButton::clicked, [] { toggle_review_playing(); });
  // setValue() would also emit this signal. update_review_transport() blocks the slider's signals
  // while it moves the handle, so the display's own progress never turns into a seek.
  QObject::connect(r.slider, &QSlider::valueChanged, [](int value) { seek_review(value); });
  QObject::connect(r.speed_combo, qOverload<int>(&QComboBox::currentIndexChanged), [](int index) {
    // Each item carries its speed as a double in its data, set when the combo is filled.
    set_review_speed(review().speed_combo->itemData(index).toDouble());
  });
  QObject::connect(r.loop_button, &QPushButton::toggled, [](bool on) { set_review_loop(on); });
  QObject::connect(r.close_button, &QPushButton::clicked, [] { close_recording_review(); });

  auto* open_key = new QShortcut(QKeySequence::Open, s.win);
  QObject::connect(open_key, &QShortcut::activated, [] { open_recording_dialog(); });
  // The shortcuts belong to the window, so they work wherever focus is in it. Ctrl+O is kept
  // outside transport_keys so that it can open a file while no review is running.
  const std::pair<QKeySequence, std::function<void()>> keys[] = {
      {QKeySequence(Qt::Key_Space), [] { toggle_review_playing(); }},
      {QKeySequence(Qt::Key_Left), [] { jump_review(-REVIEW_JUMP_SEC); }},
      {QKeySequence(Qt::Key_Right), [] { jump_review(REVIEW_JUMP_SEC); }},
  };
  for (const auto& [sequence, action] : keys) {
    auto* key = new QShortcut(sequence, s.win);
    QObject::connect(key, &QShortcut::activated, action);
    r.transport_keys.push_back(key);
  }
  set_transport_keys_enabled(false);
}

void open_recording_dialog() {
  State& s = state();
  const QString path =
      ask_open_file_name(s.win, QStringLiteral("Open Recording"), QStringLiteral("./DataLog"),
                         QStringLiteral("Recordings (*.csv *.bdf *.edf);;All Files (*)"));
  // A cancelled dialog gives an empty path, and nothing happens.
  if (!path.isEmpty()) open_recording_file(path);
}

bool open_recording_file(const QString& path) {
  State& s = state();
  Review& r = review();
  if (r.busy) return false;
  // A recording cannot replace a live board. The refusal comes before anything is changed.
  if (s.board_prepared || s.streaming || s.logging_active) {
    show_message(MessageKind::Information, QStringLiteral("Board connected"),
                 QStringLiteral("Disconnect the board before opening a recording."), s.win);
    return false;
  }
  r.busy = true;
  // Closing any open review first puts the board's fields back. That way the snapshot below
  // records the board and not the previous file.
  close_recording_review();
  std::shared_ptr<RecordingReader> reader;
  try {
    reader = open_recording(path.toStdString());
  } catch (const RecordingError& error) {
    // The earlier review has already been closed at this point, so a failed open leaves the window
    // in its board state.
    r.busy = false;
    console_line(std::string("Review open failed: ") + error.what());
    show_message(MessageKind::Critical, QStringLiteral("Cannot open recording"),
                 QString::fromStdString(error.what()), s.win);
    return false;
  }
  const RecordingInfo& info = reader->info();
  r.reader = reader;
  r.events = reader->events();
  // The sort is stable, so events on the same sample keep the file's order. review_markers()
  // depends on this order for its lower_bound search.
  std::stable_sort(
      r.events.begin(), r.events.end(),
      [](const RecordingEvent& a, const RecordingEvent& b) { return a.sample < b.sample; });
  r.late_error_shown = false;
  // Taken before any of these fields is overwritten below; close_recording_review() restores from
  // it.
  r.saved = {s.FS,
             s.EEG_CHANNEL_COUNT,
             s.eeg_channels,
             s.selected_channels,
             s.selected_board_channels,
             s.selected_logical_indices,
             s.win->windowTitle()};

  // The file's channels take the board's place, in the file's order.
  const int channels = static_cast<int>(info.channels.size());
  s.FS = info.fs;
  s.EEG_CHANNEL_COUNT = channels;
  s.eeg_channels.clear();
  s.selected_channels.clear();
  s.selected_board_channels.clear();
  s.selected_logical_indices.clear();
  for (int c = 0; c < channels; ++c) {
    const QString name = QString::fromStdString(info.channels[static_cast<std::size_t>(c)]);
    // When get_channel_number() finds a number n in the name, the logical index is n - 1.
    // Otherwise the channel's position is used, so the third name with no number gets index 2.
    const std::optional<int> number = get_channel_number(name);
    s.eeg_channels.push_back(c + 1);
    s.selected_channels.push_back(name);
    s.selected_board_channels.push_back(c + 1);
    s.selected_logical_indices.push_back(number ? *number - 1 : c);
  }
  // Files with 1 to 8 channels use the 8-electrode head plot layout; larger files use the
  // 16-electrode layout.
  apply_default_headplot_assignments(channels <= 8 ? 8 : 16, false);
  reset_time_bandpass_cache();
  reset_display_buffers(channels);
  clear_acq_queue();
  reset_sample_clock();
  update_plot_layout();

  s.playback_speed = r.speed_combo->currentData().toDouble();
  // The source is created with new and owned through State. close_recording_review() stops it,
  // waits for it and deletes it. It feeds acq_queue, the same queue the board's acquisition uses.
  s.review_source = new FileSourceThread(reader, &s.acq_queue);
  // The source starts at file sample 0. Passing samples_received_total lets its counts continue
  // the display's running total, and review_markers() relies on that.
  s.review_source->seek(0, s.samples_received_total);
  s.review_source->set_speed(s.playback_speed);
  s.review_source->set_loop(r.loop_button->isChecked());
  // The connection is queued with the source as context. The handler runs in the GUI thread's
  // event loop and is disconnected when the source is deleted.
  QObject::connect(
      s.review_source, &FileSourceThread::error_signal, s.review_source,
      [](const QString& message) {
        console_line("Review read error: " + message.toStdString());
        update_play_button();
        show_message(MessageKind::Warning, QStringLiteral("Recording error"), message, state().win);
      },
      Qt::QueuedConnection);
  QObject::connect(
      s.review_source, &FileSourceThread::end_signal, s.review_source, [] { update_play_button(); },
      Qt::QueuedConnection);
  // Set before start(), so the thread plays from its first pass.
  s.review_source->set_playing(true);
  s.review_source->start();

  const QString name = file_name_of(info.path);
  // For a CSV still being indexed this covers only the rows found so far, and the log line then
  // says "so far".
  const double seconds = static_cast<double>(reader->available_samples()) / info.fs;
  s.win->setWindowTitle(QStringLiteral("Corvane EEG - Review - ") + name);
  update_connection_status(
      QStringLiteral("Reviewing ") + name,
      QString::fromStdString(info.format) +
          QStringLiteral(" \u2022 %1 ch \u2022 %2 Hz").arg(channels).arg(info.fs),
      true);
  set_status_board(QStringLiteral("Reviewing ") + name, info.fs);
  r.file_label->setText(name);
  r.file_label->setToolTip(QString::fromStdString(info.path));
  r.bar->setVisible(true);
  set_board_controls_for_review(true);
  set_transport_keys_enabled(true);
  // Zeroing these timestamps makes the next display tick recompute the y range and the spectrum
  // for the new data.
  s.last_y_range_update = 0.0;
  s.last_fft_update = 0.0;
  s.timer->start(config::DISPLAY_TIMER_MS);
  r.timer->start();
  update_review_transport();
  console_line("Review opened: " + info.path + " (" + info.format + ", " +
               std::to_string(channels) + " channels, " + std::to_string(info.fs) + " Hz, " +
               review_clock_text(seconds) + (reader->complete() ? "" : " so far") + ")");
  // Cleared before the notes box, so the box's event loop does not hold back a later open.
  r.busy = false;
  if (!info.notes.empty()) {
    QString text;
    for (const std::string& note : info.notes) text += QString::fromStdString(note) + "\n";
    show_message(MessageKind::Information, QStringLiteral("Recording opened"), text.trimmed(),
                 s.win);
  }
  return true;
}

void close_recording_review() {
  State& s = state();
  Review& r = review();
  if (!r.reader) return;
  // Both timers stop first, so no tick can use the source while it is being torn down.
  r.timer->stop();
  s.timer->stop();
  if (s.review_source) {
    // stop() and then wait() let the thread finish before it is deleted. The queue is cleared only
    // after that, so no late samples reach the restored board display.
    s.review_source->stop();
    s.review_source->wait();
    delete s.review_source;
    s.review_source = nullptr;
  }
  clear_acq_queue();
  // The source held the reader too; after this reset the review no longer shares it.
  r.reader.reset();
  r.events.clear();
  s.playback_speed = 1.0;
  s.FS = r.saved.fs;
  s.EEG_CHANNEL_COUNT = r.saved.channel_count;
  s.eeg_channels = r.saved.eeg_channels;
  s.selected_channels = r.saved.selected_channels;
  s.selected_board_channels = r.saved.selected_board_channels;
  s.selected_logical_indices = r.saved.selected_logical_indices;
  s.win->setWindowTitle(r.saved.title.isEmpty() ? DEFAULT_TITLE : r.saved.title);
  r.bar->setVisible(false);
  set_transport_keys_enabled(false);
  set_board_controls_for_review(false);
  apply_default_headplot_assignments(s.EEG_CHANNEL_COUNT, false);
  reset_time_bandpass_cache();
  reset_display_buffers(static_cast<int>(s.selected_channels.size()));
  // With no channels restored there is nothing to lay out, so the empty-state view is shown
  // instead.
  if (s.selected_channels.empty()) {
    show_empty_states();
  } else {
    update_plot_layout();
  }
  update_connection_status(QStringLiteral("Disconnected"),
                           QStringLiteral("Select a COM port and board mode, then Connect."));
  set_status_board(QStringLiteral("Disconnected"), std::nullopt);
  console_line("Review closed");
}

void toggle_review_playing() {
  State& s = state();
  if (!s.review_source) return;
  const bool play = !s.review_source->playing();
  // Pressing Play at the end of a complete file starts again from sample 0. While a CSV is still
  // being indexed the end is not final, so no rewind happens and playback waits for more rows.
  if (play && s.review_source->position() >= review().reader->available_samples() &&
      review().reader->complete()) {
    seek_review(0);
  }
  s.review_source->set_playing(play);
  update_play_button();
}

void seek_review(long long sample) {
  State& s = state();
  Review& r = review();
  if (!s.review_source || !r.reader) return;
  // Example: with 12000 samples readable, a seek to 15000 goes to 12000 and a seek to -100 goes to
  // 0.
  sample = std::clamp(sample, 0LL, r.reader->available_samples());
  s.review_source->seek(sample, s.samples_received_total);
  fill_display_before(sample);
  // Zeroing these forces the y range and the spectrum to update on the next tick.
  s.last_y_range_update = 0.0;
  s.last_fft_update = 0.0;
  update_plot();
  update_review_transport();
}

void jump_review(double seconds) {
  if (!review_active()) return;
  // Example at 250 Hz: Right moves 1250 samples on from the sample being shown, not from the
  // source's read-ahead position. seek_review() clamps the result to the file.
  seek_review(shown_position() + std::llround(seconds * state().FS));
}

void set_review_speed(double speed) {
  State& s = state();
  s.playback_speed = speed;
  if (s.review_source) s.review_source->set_speed(speed);
}

void set_review_loop(bool loop) {
  State& s = state();
  if (s.review_source) s.review_source->set_loop(loop);
}

void update_review_transport() {
  State& s = state();
  Review& r = review();
  if (!r.reader || !s.review_source) return;
  // The floor of 1 keeps the divisions below from dividing by zero.
  const int fs = std::max(1, r.reader->info().fs);
  const long long available = r.reader->available_samples();
  const bool complete = r.reader->complete();
  // The position is capped at `available` so the label never shows past the end.
  const long long position = std::min(shown_position(), available);
  {
    // The blocker stops setValue() from reaching seek_review(). While the user holds the handle,
    // its value is left alone.
    const QSignalBlocker blocker(r.slider);
    // The slider works in int, so its range is capped at INT32_MAX samples.
    r.slider->setRange(0, static_cast<int>(std::min<long long>(available, INT32_MAX)));
    if (!r.slider->isSliderDown()) r.slider->setValue(static_cast<int>(position));
  }
  r.time_label->setText(
      QString::fromStdString(review_clock_text(static_cast<double>(position) / fs) + " / " +
                             review_clock_text(static_cast<double>(available) / fs)) +
      (complete ? QString() : QStringLiteral("\u2026")));
  release_held_samples();
  r.index_bar->setVisible(!complete);
  r.index_bar->setValue(static_cast<int>(std::lround(r.reader->index_progress() * 100.0)));
  update_play_button();
  // late_error() is checked only once the count is final, and shown at most once per file.
  if (complete && !r.late_error_shown) {
    const std::string fault = r.reader->late_error();
    if (!fault.empty()) {
      r.late_error_shown = true;
      console_line("Review: " + fault);
      show_message(MessageKind::Warning, QStringLiteral("Recording incomplete"),
                   QString::fromStdString(fault), s.win);
    }
  }
}

// Each run maps display counts onto file samples. Example: a run with first_count 1000 and
// file_sample 5000 has shift 4000, so an event at file sample 5200 becomes a marker at count 1200.
std::vector<Marker> review_markers(long long first, long long end) {
  const State& s = state();
  const Review& r = review();
  std::vector<Marker> out;
  if (!s.review_source || r.events.empty() || end <= first) return out;
  const std::vector<FileSourceThread::Run> runs = s.review_source->runs();
  for (std::size_t k = 0; k < runs.size(); ++k) {
    // A run holds the counts up to the next run's first; the first run also reaches back over
    // the samples shown before it (a seek fills the window with them).
    const long long lo = k == 0 ? first : std::max(first, runs[k].first_count);
    // The last run reaches to `end`; each other run stops at the next run's first count.
    const long long hi = k + 1 < runs.size() ? std::min(end, runs[k + 1].first_count) : end;
    if (hi <= lo) continue;
    const long long shift = runs[k].file_sample - runs[k].first_count;
    // Valid only because r.events was sorted by sample when the file was opened.
    auto at = std::lower_bound(
        r.events.begin(), r.events.end(), lo + shift,
        [](const RecordingEvent& event, long long sample) { return event.sample < sample; });
    for (; at != r.events.end() && at->sample < hi + shift; ++at) {
      Marker marker;
      marker.sample = at->sample - shift;
      // An event without a label is named by its value.
      marker.label = at->label.empty() ? at->value : at->label;
      // strtod gives 0 for a value that is not a number, or is empty.
      marker.value = std::strtod(at->value.c_str(), nullptr);
      out.push_back(std::move(marker));
    }
  }
  return out;
}

}  // namespace corvane
