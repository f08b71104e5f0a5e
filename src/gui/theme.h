// The application's look in one place: colour tokens, spacing/type scales, the global style sheet
// and the small helpers that give containers, labels and buttons their role. GUI thread only.
#pragma once

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class QCPAxisRect;
class QFrame;
class QPushButton;
class QWidget;

namespace corvane::theme {

// Colour tokens, "#rrggbb" as Qt style sheets and QColor accept them.
inline const QString BG_APP = QStringLiteral("#12141a");
inline const QString BG_SYSTEM_BAR = QStringLiteral("#0f1c33");
inline const QString BG_CONTROL_BAR = QStringLiteral("#17233d");
inline const QString BG_PANEL_HEADER = QStringLiteral("#1c2130");
inline const QString BG_CONTENT = QStringLiteral("#1a1c24");
inline const QString BG_SURFACE = QStringLiteral("#1e212b");
inline const QString BG_SURFACE_RAISED = QStringLiteral("#262a37");
inline const QString BORDER = QStringLiteral("#333a4a");
inline const QString BORDER_SOFT = QStringLiteral("#2a2e3a");
inline const QString DIVIDER = QStringLiteral("#3a4256");
inline const QString BG_SURFACE_HOVER = QStringLiteral("#313644");
inline const QString BG_ACCENT_PRESSED = QStringLiteral("#1f4a7a");
inline const QString BG_DISABLED = QStringLiteral("#1b1d24");
inline const QString SCROLLBAR_HANDLE_HOVER = QStringLiteral("#5a5e6c");
inline const QString TEXT_PRIMARY = QStringLiteral("#eef1f6");
inline const QString TEXT_SECONDARY = QStringLiteral("#9aa4b5");
inline const QString TEXT_MUTED = QStringLiteral("#6d7688");
inline const QString TEXT_DISABLED = QStringLiteral("#777777");
inline const QString ACCENT = QStringLiteral("#4fc3f7");
inline const QString ACCENT_STRONG = QStringLiteral("#2f80d0");
inline const QString ACCENT_HOVER = QStringLiteral("#3d9be0");
inline const QString ACCENT_PRESSED = QStringLiteral("#1c5b96");
inline const QString STATUS_SUCCESS = QStringLiteral("#8fd694");
inline const QString STATUS_SUCCESS_BG = QStringLiteral("#173d1c");
inline const QString STATUS_SUCCESS_BORDER = QStringLiteral("#2e7d32");
inline const QString STATUS_WARN = QStringLiteral("#ffcc80");
inline const QString STATUS_WARN_BG = QStringLiteral("#3d2d10");
inline const QString STATUS_WARN_BORDER = QStringLiteral("#ff9800");
inline const QString STATUS_IDLE = QStringLiteral("#c3cad9");
inline const QString STATUS_IDLE_BG = QStringLiteral("#232a3d");
inline const QString STATUS_IDLE_BORDER = QStringLiteral("#3a4460");
inline const QString STATUS_ERROR = QStringLiteral("#ff8a80");
inline const QString STATUS_ERROR_BG = QStringLiteral("#3d1717");
inline const QString STATUS_ERROR_BORDER = QStringLiteral("#c62828");
inline const QString IMPEDANCE_GOOD = QStringLiteral("#1cb84c");
inline const QString IMPEDANCE_OK = QStringLiteral("#d0a300");
inline const QString IMPEDANCE_HIGH = QStringLiteral("#e07b1a");
inline const QString IMPEDANCE_VERY_HIGH = QStringLiteral("#e5484d");
inline const QString IMPEDANCE_LOW_TONE = QStringLiteral("#d69b2b");
inline const QString IMPEDANCE_UNKNOWN = QStringLiteral("#4a5062");

// Spacing scale (px); most margins and spacings of the interface step by 4.
inline constexpr int SPACE_XS = 4;
inline constexpr int SPACE_SM = 8;
inline constexpr int SPACE_MD = 12;
inline constexpr int SPACE_LG = 16;

// Type scale, as point-size texts.
inline const QString TYPE_TITLE = QStringLiteral("13pt");
inline const QString TYPE_SECTION = QStringLiteral("11pt");
inline const QString TYPE_BODY = QStringLiteral("10pt");
inline const QString TYPE_CAPTION = QStringLiteral("9pt");

// Corner radii and sizes (px unless noted).
inline constexpr int RADIUS_CONTROL = 6;
inline constexpr int RADIUS_CARD = 6;
inline constexpr int RADIUS_PILL = 8;
inline constexpr int CONTROL_HEIGHT = 34;
inline constexpr int SPIN_BUTTON_WIDTH = 14;
inline constexpr int CHART_TICK_POINT_SIZE = 9;  // points

struct StatusTone {
  QString text;
  QString background;
  QString border;
};

// Keyed by "idle", "success", "warn", "error"; callers use no other key.
inline const QMap<QString, StatusTone> STATUS_TONES = {
    {QStringLiteral("idle"), {STATUS_IDLE, STATUS_IDLE_BG, STATUS_IDLE_BORDER}},
    {QStringLiteral("success"), {STATUS_SUCCESS, STATUS_SUCCESS_BG, STATUS_SUCCESS_BORDER}},
    {QStringLiteral("warn"), {STATUS_WARN, STATUS_WARN_BG, STATUS_WARN_BORDER}},
    {QStringLiteral("error"), {STATUS_ERROR, STATUS_ERROR_BG, STATUS_ERROR_BORDER}},
};

// Button emphasis travels in the object name, which GLOBAL_QSS matches with ID selectors; an
// empty object name is the default (secondary) look.
inline const QString PRIMARY_BUTTON_OBJECT_NAME = QStringLiteral("primaryButton");
inline const QString RECORDING_BUTTON_OBJECT_NAME = QStringLiteral("recordingButton");
inline const QString DESTRUCTIVE_BUTTON_OBJECT_NAME = QStringLiteral("destructiveButton");
inline const QString TERTIARY_BUTTON_OBJECT_NAME = QStringLiteral("tertiaryButton");

// Builds the global style sheet from the tokens above; GLOBAL_QSS holds the result.
QString compose_global_qss();

// Defined after the tokens so that it is initialised after them in every translation unit.
inline const QString GLOBAL_QSS = compose_global_qss();

// Style fragment for a text label: "color: X;" then " font-weight: 600;" when bold, then
// " font-size: S;" when a size is in force. caption selects TYPE_CAPTION unless size is given.
QString label(bool bold = false, const QString& color = TEXT_PRIMARY,
              std::optional<QString> size = {}, bool caption = false);

// Gives a container its own look while its children keep the global one: its sheet becomes
// GLOBAL_QSS plus one rule addressed to its object name (generated when it has none).
void style_container(QWidget* widget, const QString& css_rule);
void style_bar(QWidget* widget, const QString& bg);
// Appends rules (full rules with selectors) to a container styled by style_container, for what
// only that container needs, such as shorter buttons in a bar of fixed height.
void add_container_rules(QWidget* widget, const QString& rules);
// A button whose maximum width is below the global minimum button width keeps that maximum, with
// a narrower padding so that its caption still fits.
void compact_button(QPushButton* button);
// Makes a checkable button wide enough for its caption in the bold face of the checked state.
void fit_checked_caption(QPushButton* button);
// Makes a button's minimum width its full width for its caption in its own face, so that a bar
// short of room takes the width from its other widgets rather than cutting the caption. May add
// a rule to the button's own style sheet, which must hold rules (or nothing), not bare
// declarations.
void keep_caption_whole(QPushButton* button);
// Container rules for spin boxes in a crowded header: a narrower left padding; the right padding
// still leaves room for the step buttons.
QString compact_spin_rules();
void style_panel_header(QWidget* widget, const QString& bg = BG_PANEL_HEADER);

QString status_tone_color(const QString& tone = QStringLiteral("idle"));
// Fragment for the compact status badge's container; its labels stay plain.
QString status_pill_container(const QString& tone = QStringLiteral("idle"));

// Tick labels of the named axes ("bottom", "left", "top", "right") get CHART_TICK_POINT_SIZE;
// names that reach no axis are skipped.
void style_plot_axes(QCPAxisRect* plot,
                     const QStringList& axes = {QStringLiteral("bottom"), QStringLiteral("left")});

// Qt evaluates object-name selectors only when a widget is polished, so a renamed widget must
// be re-polished to change its look.
void _repolish(QWidget* widget);

void make_primary(QPushButton* button);
void make_recording(QPushButton* button);
void make_destructive_outline(QPushButton* button);
void make_tertiary(QPushButton* button);
void clear_emphasis(QPushButton* button);

// Black or white, whichever reads better on the fill (the larger contrast of relative
// luminances), for captions over coloured spots.
QColor readable_text_on(const QColor& fill);

// A new 1 px line in DIVIDER: vertical to separate groups in a bar, horizontal for panel sections.
QFrame* divider(bool vertical = true, QWidget* parent = nullptr);

}  // namespace corvane::theme
