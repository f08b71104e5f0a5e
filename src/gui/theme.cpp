// Composition of the global style sheet and the styling helpers of the theme. GUI thread only.
#include "gui/theme.h"

#include <cmath>

#include <QFontMetrics>
#include <algorithm>

#include <qcustomplot.h>
#include <QFrame>
#include <QHash>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

// The resource lives in a static library, so it is registered by hand, outside any namespace.
static void register_theme_images() {
  Q_INIT_RESOURCE(theme);
}

namespace corvane::theme {

namespace {

// Turns a pixel count into a style-sheet length, so px(SPACE_MD) gives "12px"; any int passes
// through unchanged, including RADIUS_CONTROL - 1, which gives "5px".
QString px(int value) {
  return QString::number(value) + QStringLiteral("px");
}

// Vertical then horizontal padding, as the sheet writes it.
QString padding(const QString& vertical, const QString& horizontal) {
  // Uses the two-value CSS order: padding(px(4), px(12)) gives "padding: 4px 12px;", which is 4 px
  // above and below and 12 px left and right.
  return QStringLiteral("padding: %1 %2;").arg(vertical, horizontal);
}

// Each declaration carries its own trailing semicolon, so rule and label can join declarations
// with plain spaces; decl("font-weight", "600") gives "font-weight: 600;".
QString decl(const QString& property, const QString& value) {
  return property + QStringLiteral(": ") + value + QLatin1Char(';');
}

QString fill(const QString& color) {
  return decl(QStringLiteral("background-color"), color);
}
QString text(const QString& color) {
  return decl(QStringLiteral("color"), color);
}
// Every border made here is 1 px solid; only the colour varies, and "transparent" keeps the 1 px
// so a later coloured border does not shift the content.
QString border(const QString& color) {
  return decl(QStringLiteral("border"), QStringLiteral("1px solid ") + color);
}

// Produces one rule per line, for example rule("QLabel", {a, b}) gives "QLabel { a b }\n"; the
// newline keeps consecutive rules apart when they are concatenated.
QString rule(const QString& selector, const QStringList& declarations) {
  return selector + QStringLiteral(" { ") + declarations.join(QLatin1Char(' ')) +
         QStringLiteral(" }\n");
}

// Declarations for the four states of one button emphasis. Each list becomes its own rule under
// the ID selector QPushButton#object_name, in rest, hover, pressed, disabled order.
struct ButtonFamily {
  QString object_name;
  QStringList rest, hover, pressed, disabled;
};

// A null button is ignored. The object name must change before the repolish, because ID selectors
// are only re-evaluated on polish. An empty name drops the button back to the plain QPushButton
// rules.
void set_emphasis(QPushButton* button, const QString& object_name) {
  if (!button) return;
  button->setObjectName(object_name);
  _repolish(button);
}

}  // namespace

QString compose_global_qss() {
  const QString white = QStringLiteral("white");
  const QString transparent = QStringLiteral("transparent");
  // One "font-weight: 600;" declaration shared by checked buttons, the rest look of emphasised
  // buttons, group box titles and header sections, so they all render the same bold face that
  // bold_caption_width measures.
  const QString bold = decl(QStringLiteral("font-weight"), QStringLiteral("600"));
  const QString body_size = decl(QStringLiteral("font-size"), TYPE_BODY);
  const QString control_radius = decl(QStringLiteral("border-radius"), px(RADIUS_CONTROL));
  const QString no_border = QStringLiteral("border: none;");
  const QString selection_bg = decl(QStringLiteral("selection-background-color"), ACCENT_STRONG);

  // Shared by default, primary and recording so that their disabled looks cannot drift apart.
  const QStringList disabled_look = {text(TEXT_MUTED), fill(BG_DISABLED), border(BORDER_SOFT)};

  // For rules of equal specificity the later one wins, so the order of the appends below carries
  // meaning; for example, the disabled rules come after the checked and hover rules they must
  // override.
  QString qss;
  // The QWidget rule sets the family, body size and text colour for every widget; the narrower
  // rules below override only what they name.
  qss += rule(QStringLiteral("QWidget"),
              {QStringLiteral("font-family: \"Segoe UI, Arial\";"), body_size, text(TEXT_PRIMARY)});
  qss += rule(QStringLiteral("QToolTip"), {fill(BG_SURFACE_RAISED), text(TEXT_PRIMARY),
                                           border(BORDER), padding(px(SPACE_XS), px(SPACE_SM))});

  // The QPushButton rule is both the base every family shares and the default family's rest.
  qss += rule(QStringLiteral("QPushButton"),
              {body_size, padding(px(SPACE_XS), px(SPACE_MD)),
               decl(QStringLiteral("min-height"), px(CONTROL_HEIGHT)),
               decl(QStringLiteral("min-width"), px(72)), control_radius, fill(BG_SURFACE_RAISED),
               text(TEXT_PRIMARY), border(BORDER)});
  // Hover and pressed change only the fill and the border, so the base rule's text colour and
  // padding stay in force.
  qss += rule(QStringLiteral("QPushButton:hover"), {fill(BG_SURFACE_HOVER), border(ACCENT)});
  qss += rule(QStringLiteral("QPushButton:pressed"), {fill(BG_ACCENT_PRESSED), border(ACCENT)});
  // The checked state (used by toggle buttons such as the filter switches) takes the strong accent
  // with bold white text; its hover and pressed rules are more specific and recolour only the fill
  // and border.
  qss += rule(QStringLiteral("QPushButton:checked"),
              {fill(ACCENT_STRONG), text(white), bold, border(ACCENT)});
  qss += rule(QStringLiteral("QPushButton:checked:hover"), {fill(ACCENT_HOVER), border(ACCENT)});
  qss +=
      rule(QStringLiteral("QPushButton:checked:pressed"), {fill(ACCENT_PRESSED), border(ACCENT)});
  // After the checked rules, so that a checked button that is disabled looks disabled.
  qss += rule(QStringLiteral("QPushButton:disabled"), disabled_look);

  // An ID selector outranks a pseudo-state, so QPushButton#primaryButton beats QPushButton:hover.
  // Each family therefore needs its own hover, pressed and disabled rules. A state list that omits
  // a property keeps the value from the family's rest rule, which matches in every state; for
  // example, tertiary pressed stays with a transparent border. Destructive and tertiary use their
  // own disabled lists so that their transparent fill survives disabling.
  const ButtonFamily families[] = {
      {PRIMARY_BUTTON_OBJECT_NAME,
       {fill(ACCENT_STRONG), text(white), bold, border(ACCENT_HOVER)},
       {fill(ACCENT_HOVER), border(ACCENT)},
       {fill(ACCENT_PRESSED), border(ACCENT)},
       disabled_look},
      {RECORDING_BUTTON_OBJECT_NAME,
       {fill(STATUS_ERROR_BORDER), text(white), bold, border(STATUS_ERROR)},
       {fill(QStringLiteral("#d13a3a")), border(STATUS_ERROR)},
       {fill(QStringLiteral("#9c2020")), border(STATUS_ERROR)},
       disabled_look},
      {DESTRUCTIVE_BUTTON_OBJECT_NAME,
       {fill(transparent), text(STATUS_ERROR), border(STATUS_ERROR_BORDER)},
       {fill(STATUS_ERROR_BG), text(STATUS_ERROR), border(STATUS_ERROR)},
       {fill(QStringLiteral("#4a1c1c")), border(STATUS_ERROR)},
       {text(TEXT_MUTED), fill(transparent), border(BORDER_SOFT)}},
      {TERTIARY_BUTTON_OBJECT_NAME,
       {fill(transparent), text(TEXT_SECONDARY), border(transparent)},
       {fill(BG_SURFACE_HOVER), text(TEXT_PRIMARY), border(BORDER)},
       {fill(BG_ACCENT_PRESSED), text(TEXT_PRIMARY)},
       {text(TEXT_MUTED), fill(transparent), border(transparent)}},
  };
  // Emits four rules per family. For primary these are "QPushButton#primaryButton { … }", then
  // ":hover", ":pressed" and finally ":disabled", which comes last so that it overrides the hover
  // and pressed rules of the same specificity.
  for (const ButtonFamily& family : families) {
    const QString selector = QStringLiteral("QPushButton#") + family.object_name;
    qss += rule(selector, family.rest);
    qss += rule(selector + QStringLiteral(":hover"), family.hover);
    qss += rule(selector + QStringLiteral(":pressed"), family.pressed);
    qss += rule(selector + QStringLiteral(":disabled"), family.disabled);
  }

  qss += rule(QStringLiteral("QLabel"), {body_size, text(TEXT_PRIMARY)});
  // Combo and spin boxes show a border only when hovered or focused.
  qss += rule(QStringLiteral("QComboBox, QDoubleSpinBox"),
              {body_size, decl(QStringLiteral("min-height"), px(CONTROL_HEIGHT)), control_radius,
               padding(px(1), px(SPACE_SM)), fill(BG_SURFACE_RAISED), text(TEXT_PRIMARY),
               border(transparent), selection_bg});
  // Hover and focus only recolour the transparent border set above, so the control's size does not
  // change when the border appears.
  qss += rule(QStringLiteral("QComboBox:hover, QDoubleSpinBox:hover"), {border(ACCENT)});
  qss += rule(QStringLiteral("QComboBox:focus, QDoubleSpinBox:focus"), {border(ACCENT)});
  // Spin boxes keep their step buttons: a column at the right edge, inside the padding, where the
  // platform style draws the arrows.
  qss += rule(QStringLiteral("QDoubleSpinBox"),
              {decl(QStringLiteral("padding-right"), px(SPIN_BUTTON_WIDTH + 2))});
  // subcontrol-origin: border places the step buttons against the border box. Their width of
  // SPIN_BUTTON_WIDTH (14) sits inside the 16 px right padding of the QDoubleSpinBox rule, so
  // typed text never runs under them.
  qss += rule(
      QStringLiteral("QDoubleSpinBox::up-button, QDoubleSpinBox::down-button"),
      {QStringLiteral("subcontrol-origin: border;"),
       decl(QStringLiteral("width"), px(SPIN_BUTTON_WIDTH)), fill(BG_SURFACE_HOVER), no_border});
  // The up and down buttons stack in the right column; only their outer corner is rounded, with
  // the control radius, so the column follows the box's rounded border.
  qss += rule(QStringLiteral("QDoubleSpinBox::up-button"),
              {QStringLiteral("subcontrol-position: top right;"),
               decl(QStringLiteral("border-top-right-radius"), px(RADIUS_CONTROL))});
  qss += rule(QStringLiteral("QDoubleSpinBox::down-button"),
              {QStringLiteral("subcontrol-position: bottom right;"),
               decl(QStringLiteral("border-bottom-right-radius"), px(RADIUS_CONTROL))});
  // The :/theme/ image URLs of the next two rules resolve only after the resource is registered,
  // so this call must stay ahead of them.
  register_theme_images();
  // The arrow image is drawn at 9×5 px, centred in the 14 px wide button column.
  qss += rule(QStringLiteral("QDoubleSpinBox::up-arrow"),
              {QStringLiteral("image: url(:/theme/spin_up_arrow.xpm);"),
               QStringLiteral("width: 9px;"), QStringLiteral("height: 5px;")});
  qss += rule(QStringLiteral("QDoubleSpinBox::down-arrow"),
              {QStringLiteral("image: url(:/theme/spin_down_arrow.xpm);"),
               QStringLiteral("width: 9px;"), QStringLiteral("height: 5px;")});
  qss += rule(QStringLiteral("QDoubleSpinBox::up-button:hover, QDoubleSpinBox::down-button:hover"),
              {fill(BG_ACCENT_PRESSED)});
  // The combo box's popup list is a separate view; this rule gives it the raised surface and the
  // accent selection, and outline: none removes the focus rectangle around the current item.
  qss += rule(QStringLiteral("QComboBox QAbstractItemView"),
              {fill(BG_SURFACE_RAISED), text(TEXT_PRIMARY), selection_bg, border(BORDER),
               QStringLiteral("outline: none;")});
  qss += rule(QStringLiteral("QListWidget"), {body_size, fill(BG_CONTENT), text(TEXT_PRIMARY),
                                              border(BORDER_SOFT), control_radius});
  // Items round to RADIUS_CONTROL - 1 = 5 px, one less than the list's 6 px corners, so a selected
  // item's fill stays inside the list's rounded border.
  qss += rule(QStringLiteral("QListWidget::item"),
              {padding(px(2), px(SPACE_XS)),
               decl(QStringLiteral("border-radius"), px(RADIUS_CONTROL - 1))});
  qss += rule(QStringLiteral("QListWidget::item:selected"), {fill(ACCENT_STRONG), text(white)});
  qss += rule(QStringLiteral("QScrollArea"), {no_border, fill(BG_APP)});
  // Both orientations get 12 px: width sizes the vertical bar and height sizes the horizontal one,
  // and the property that does not apply to a bar has no effect on it.
  qss += rule(QStringLiteral("QScrollBar:vertical, QScrollBar:horizontal"),
              {fill(BG_CONTENT), no_border, decl(QStringLiteral("width"), px(12)),
               decl(QStringLiteral("height"), px(12)), QStringLiteral("margin: 0;")});
  // The handle's 20 px minimum length keeps it grabbable when the content is very long.
  qss +=
      rule(QStringLiteral("QScrollBar::handle:vertical, QScrollBar::handle:horizontal"),
           {fill(BORDER), decl(QStringLiteral("border-radius"), px(5)),
            decl(QStringLiteral("min-height"), px(20)), decl(QStringLiteral("min-width"), px(20))});
  qss +=
      rule(QStringLiteral("QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover"),
           {fill(SCROLLBAR_HANDLE_HOVER)});
  // Zero-sized add/sub lines: scroll bars without arrow buttons.
  qss += rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"),
              {QStringLiteral("height: 0;"), QStringLiteral("width: 0;"), no_border,
               QStringLiteral("background: none;")});
  // The file dialogs' own views (the sidebar of places, the file list) would otherwise keep the
  // platform's white base under the light text.
  qss += rule(QStringLiteral("QFileDialog QListView, QFileDialog QTreeView, QFileDialog QLineEdit"),
              {fill(BG_CONTENT), text(TEXT_PRIMARY), border(BORDER_SOFT), selection_bg,
               decl(QStringLiteral("selection-color"), white)});
  qss += rule(QStringLiteral("QDialog"), {fill(BG_SURFACE), text(TEXT_PRIMARY)});
  // margin-top opens a band above the frame; the QGroupBox::title rule places the title in that
  // band (subcontrol-origin: margin), offset SPACE_SM from the left.
  qss += rule(QStringLiteral("QGroupBox"),
              {border(BORDER_SOFT), decl(QStringLiteral("border-radius"), px(RADIUS_CARD)),
               decl(QStringLiteral("margin-top"), px(SPACE_MD)),
               decl(QStringLiteral("padding-top"), px(SPACE_SM)),
               decl(QStringLiteral("font-size"), TYPE_SECTION), bold, text(ACCENT)});
  qss += rule(QStringLiteral("QGroupBox::title"), {QStringLiteral("subcontrol-origin: margin;"),
                                                   decl(QStringLiteral("left"), px(SPACE_SM)),
                                                   padding(QStringLiteral("0"), px(SPACE_XS))});
  qss += rule(QStringLiteral("QTableWidget"),
              {fill(BG_CONTENT), text(TEXT_PRIMARY),
               decl(QStringLiteral("gridline-color"), BORDER_SOFT), border(BORDER_SOFT),
               control_radius, selection_bg, decl(QStringLiteral("selection-color"), white)});
  qss += rule(QStringLiteral("QHeaderView::section"),
              {fill(BG_SURFACE_RAISED), text(TEXT_SECONDARY),
               decl(QStringLiteral("padding"), px(SPACE_XS)), border(BORDER_SOFT), bold});
  qss += rule(QStringLiteral("QTabWidget::pane"),
              {border(BORDER_SOFT), control_radius, fill(BG_CONTENT)});
  // The tabs drop their bottom border so that a tab joins the pane below it instead of showing a
  // line between them.
  qss += rule(QStringLiteral("QTabBar::tab"),
              {fill(BG_SURFACE_RAISED), text(TEXT_SECONDARY), padding(px(SPACE_SM), px(SPACE_LG)),
               border(BORDER_SOFT), QStringLiteral("border-bottom: none;")});
  qss += rule(QStringLiteral("QTabBar::tab:hover"), {text(TEXT_PRIMARY)});
  qss += rule(QStringLiteral("QTabBar::tab:selected"), {fill(ACCENT_STRONG), text(white), bold});
  qss += rule(QStringLiteral("QCheckBox, QRadioButton"), {text(TEXT_PRIMARY)});
  qss += rule(QStringLiteral("QMessageBox"), {fill(BG_SURFACE), text(TEXT_PRIMARY)});
  return qss;
}

// An explicit size beats caption. label(true, ACCENT, TYPE_SECTION) gives "color: ACCENT;
// font-weight: 600; font-size: 11pt;", label(false, c, {}, true) gives "color: c; font-size:
// 9pt;", and with neither size nor caption no font-size is written, so the inherited size applies.
QString label(bool bold, const QString& color, std::optional<QString> size, bool caption) {
  if (!size && caption) size = TYPE_CAPTION;
  QStringList parts{text(color)};
  if (bold) parts << decl(QStringLiteral("font-weight"), QStringLiteral("600"));
  if (size) parts << decl(QStringLiteral("font-size"), *size);
  return parts.join(QLatin1Char(' '));
}

// Replaces the widget's whole style sheet, so a second call keeps only the second rule and drops
// anything add_container_rules appended before it. An object name that already exists is kept and
// used as the selector. A null widget is ignored.
void style_container(QWidget* widget, const QString& css_rule) {
  if (!widget) return;
  if (widget->objectName().isEmpty()) {
    // A counter, not the address: a deleted container's address can be reused by a new one.
    static quint64 next_container_number = 0;
    // The counter starts at 1 through the pre-increment, giving themedContainer1, themedContainer2
    // and so on, each unique for the life of the process.
    widget->setObjectName(QStringLiteral("themedContainer") +
                          QString::number(++next_container_number));
  }
  // Qt paints a style-sheet background on a plain QWidget by itself, but on a QWidget subclass
  // only when it asks for a styled background.
  widget->setAttribute(Qt::WA_StyledBackground, true);
  // For a container named themedContainer3 this sets GLOBAL_QSS + "\n#themedContainer3 { rule
  // }\n"; the ID selector matches only the container itself, so its children keep the global
  // rules.
  widget->setStyleSheet(GLOBAL_QSS + QStringLiteral("\n#") + widget->objectName() +
                        QStringLiteral(" { ") + css_rule + QStringLiteral(" }\n"));
}

// Appends rather than replaces, so it must run after style_container, which would otherwise wipe
// these rules. A null widget is ignored.
void add_container_rules(QWidget* widget, const QString& rules) {
  if (!widget) return;
  widget->setStyleSheet(widget->styleSheet() + rules + QLatin1Char('\n'));
}

namespace {
// Width of a button's caption in the bold face that its checked and emphasised states use: Qt
// sizes buttons for the regular face. Style sheets set a button's minimum width when it is
// polished, so the result goes into its own sheet rather than into setMinimumWidth.
int bold_caption_width(QPushButton* button) {
  // Polishing first applies the style sheet's font-size to the button, so the measurement uses the
  // size the button will actually render with.
  button->ensurePolished();
  QFont bold = button->font();
  bold.setWeight(QFont::DemiBold);
  // The SPACE_XS (4 px) slack covers rounding; a caption whose bold advance is 60 px gives 64.
  return QFontMetrics(bold).horizontalAdvance(button->text()) + SPACE_XS;
}
}  // namespace

// Appends bare declarations, which Qt applies to the button itself. For a bold caption of 64 px
// the sheet gains "min-width: 64px; padding: 4px 6px;", and the maximum width rises to at least 64
// + 12 + 2 = 78.
void compact_button(QPushButton* button) {
  const int padding = SPACE_XS + 2;
  const int caption = bold_caption_width(button);
  button->setStyleSheet(button->styleSheet() +
                        QStringLiteral(" min-width: %1px; padding: %2px %3px;")
                            .arg(caption)
                            .arg(SPACE_XS)
                            .arg(padding));
  // Never narrower than its caption, even where the font is wider than the one designed for.
  button->setMaximumWidth(std::max(button->maximumWidth(), caption + 2 * padding + 2));
}

// Never narrower than 72 px, the global QPushButton min-width. A bold caption of 110 px adds
// "min-width: 110px;", while one of 50 px adds "min-width: 72px;".
void fit_checked_caption(QPushButton* button) {
  button->setStyleSheet(
      button->styleSheet() +
      QStringLiteral(" min-width: %1px;").arg(std::max(72, bold_caption_width(button))));
}

// Unlike fit_checked_caption, this measures the regular face and wraps its declaration in a
// QPushButton rule, which is why the button's existing sheet must hold rules rather than bare
// declarations.
void keep_caption_whole(QPushButton* button) {
  button->ensurePolished();
  // A button whose minimum width already holds it, such as a short caption in the global
  // minimum, keeps its look.
  if (button->minimumWidth() >= button->sizeHint().width()) return;
  // Measured as the button measures its caption for its size hint.
  const int caption = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
  button->setStyleSheet(button->styleSheet() +
                        QStringLiteral(" QPushButton { min-width: %1px; }").arg(caption));
}

// The right padding, 14 + 2 = 16 px, matches the global spin box rule so the step buttons keep
// their column; only the left padding drops from SPACE_SM (8) to 4. The result is "QDoubleSpinBox
// { padding: 1px 16px 1px 4px; }".
QString compact_spin_rules() {
  return QStringLiteral("QDoubleSpinBox { padding: 1px %1px 1px 4px; }\n")
      .arg(SPIN_BUTTON_WIDTH + 2);
}

void style_bar(QWidget* widget, const QString& bg) {
  style_container(widget,
                  QStringList{fill(bg), text(TEXT_PRIMARY), QStringLiteral("border: none;")}.join(
                      QLatin1Char(' ')));
}

// Like style_bar, except the header is separated from the content below by a 1 px bottom border in
// DIVIDER.
void style_panel_header(QWidget* widget, const QString& bg) {
  style_container(widget, QStringList{fill(bg), text(TEXT_PRIMARY),
                                      decl(QStringLiteral("border-bottom"),
                                           QStringLiteral("1px solid ") + DIVIDER)}
                              .join(QLatin1Char(' ')));
}

// Q_ASSERT_X stops only debug builds; elsewhere an unknown tone falls back to the "idle" text
// colour through QMap::value's default argument.
QString status_tone_color(const QString& tone) {
  Q_ASSERT_X(STATUS_TONES.contains(tone), "status_tone_color", "unknown tone");
  return STATUS_TONES.value(tone, STATUS_TONES.value(QStringLiteral("idle"))).text;
}

// Unknown tones fall back to "idle" here too. The pill takes the tone's background and border,
// rounded by RADIUS_PILL (8) with 4 px by 12 px padding.
QString status_pill_container(const QString& tone) {
  Q_ASSERT_X(STATUS_TONES.contains(tone), "status_pill_container", "unknown tone");
  const StatusTone colors = STATUS_TONES.value(tone, STATUS_TONES.value(QStringLiteral("idle")));
  return QStringList{fill(colors.background), border(colors.border),
                     decl(QStringLiteral("border-radius"), px(RADIUS_PILL)),
                     padding(px(SPACE_XS), px(SPACE_MD))}
      .join(QLatin1Char(' '));
}

// Names outside the four keys are skipped, and only the first axis on each side is restyled. The
// name table is a function-level static, built on the first call.
void style_plot_axes(QCPAxisRect* plot, const QStringList& axes) {
  if (!plot) return;
  static const QHash<QString, QCPAxis::AxisType> sides = {
      {QStringLiteral("bottom"), QCPAxis::atBottom},
      {QStringLiteral("left"), QCPAxis::atLeft},
      {QStringLiteral("top"), QCPAxis::atTop},
      {QStringLiteral("right"), QCPAxis::atRight},
  };
  for (const QString& name : axes) {
    const auto side = sides.constFind(name);
    if (side == sides.constEnd()) continue;
    // axes() rather than axis(): axis() logs a warning when the side has no axis.
    const QList<QCPAxis*> on_side = plot->axes(*side);
    if (on_side.isEmpty()) continue;
    QCPAxis* axis = on_side.first();
    // The tick font is copied and only its point size is changed, so its family and weight stay as
    // the axis had them.
    QFont font = axis->tickLabelFont();
    font.setPointSize(CHART_TICK_POINT_SIZE);
    axis->setTickLabelFont(font);
  }
}

// Unpolish then polish makes the style re-run selector matching for the widget's current object
// name; update() schedules a repaint with the new look.
void _repolish(QWidget* widget) {
  if (!widget) return;
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

void make_primary(QPushButton* button) {
  set_emphasis(button, PRIMARY_BUTTON_OBJECT_NAME);
}
void make_recording(QPushButton* button) {
  set_emphasis(button, RECORDING_BUTTON_OBJECT_NAME);
}
void make_destructive_outline(QPushButton* button) {
  set_emphasis(button, DESTRUCTIVE_BUTTON_OBJECT_NAME);
}
void make_tertiary(QPushButton* button) {
  set_emphasis(button, TERTIARY_BUTTON_OBJECT_NAME);
}
void clear_emphasis(QPushButton* button) {
  set_emphasis(button, QString());
}

// With a parent, Qt's object tree deletes the line; with the default nullptr, the caller owns it
// until it is put into a layout or given a parent. The 1 px maximum on the thin side, with no
// border, leaves only the DIVIDER fill visible.
QFrame* divider(bool vertical, QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
  line->setStyleSheet(
      (vertical ? QStringLiteral("max-width: 1px; ") : QStringLiteral("max-height: 1px; ")) +
      fill(DIVIDER) + QStringLiteral(" border: none;"));
  return line;
}

QColor readable_text_on(const QColor& fill) {
  const auto linear = [](double c) {
    // This is the standard sRGB transfer curve: channel values at or below 0.04045 are linear
    // divided by 12.92, and above it follow the 2.4 power.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  // Relative luminance uses Rec. 709 weights on the linearised channels. For mid grey (0.5, 0.5,
  // 0.5) each channel linearises to about 0.214, so L ≈ 0.214.
  const double luminance =
      0.2126 * linear(fill.redF()) + 0.7152 * linear(fill.greenF()) + 0.0722 * linear(fill.blueF());
  // Contrast with white (1.05 / (L + 0.05)) against contrast with black ((L + 0.05) / 0.05).
  const bool white = 1.05 / (luminance + 0.05) >= (luminance + 0.05) / 0.05;
  return white ? QColor(Qt::white) : QColor(Qt::black);
}

}  // namespace corvane::theme
