// Tests of the theme: label fragments, status tones, the cascade order of the global sheet, and
// that containers and emphasis helpers change what Qt actually applies to widgets.
#include "gui/theme.h"

#include <qcustomplot.h>
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace theme = corvane::theme;

namespace {

// One rule of a style sheet, split into the text before the brace and the text inside it.
struct Rule {
  QString selector;
  QString body;
};

// Matches each brace block that has no braces nested in it, together with the text in front of it,
// and trims both parts. For example "QLabel { color: red; }" gives selector "QLabel" and body
// "color: red;". Any text between two rules becomes part of the next rule's selector.
std::vector<Rule> rules_of(const QString& sheet) {
  std::vector<Rule> rules;
  static const QRegularExpression rule_re(QStringLiteral("([^{}]+)\\{([^{}]*)\\}"));
  auto it = rule_re.globalMatch(sheet);
  while (it.hasNext()) {
    const auto match = it.next();
    rules.push_back({match.captured(1).trimmed(), match.captured(2).trimmed()});
  }
  return rules;
}

// The selector must match the sheet's text exactly, including comma lists such as "QComboBox,
// QDoubleSpinBox". If no rule matches, it records a non-fatal failure and returns an empty body.
QString body_of(const QString& selector) {
  for (const Rule& rule : rules_of(theme::GLOBAL_QSS)) {
    if (rule.selector == selector) return rule.body;
  }
  ADD_FAILURE() << "no rule for " << selector.toStdString();
  return {};
}

// Each pair is a fill and the caption colour expected on it; the failure message names the fill.
TEST(Theme, CaptionOnASpotIsBlackOnLightFillsAndWhiteOnDarkOnes) {
  // The head map's colour stops, with the caption each needs: yellow and green take black.
  const std::vector<std::pair<QColor, QColor>> cases = {
      {QColor(0, 0, 128), Qt::white},   {QColor(0, 160, 255), Qt::black},
      {QColor(0, 210, 120), Qt::black}, {QColor(255, 230, 0), Qt::black},
      {QColor(220, 0, 0), Qt::white},   {QColor(150, 155, 165), Qt::black},
  };
  for (const auto& [fill, caption] : cases) {
    EXPECT_EQ(theme::readable_text_on(fill), caption) << fill.name().toStdString();
  }
}

}  // namespace

// With an empty size, setting the fourth argument gives 9pt, and an explicit "11pt" replaces that.
// TYPE_TITLE gives 13pt without the fourth argument. Bold adds font-weight 600 right after the
// colour.
TEST(ThemeLabel, FragmentsForTheSupportedArguments) {
  struct Case {
    QString fragment;
    const char* expected;
  };
  const Case cases[] = {
      {theme::label(), "color: #eef1f6;"},
      {theme::label(true), "color: #eef1f6; font-weight: 600;"},
      {theme::label(false, theme::TEXT_PRIMARY, {}, true), "color: #eef1f6; font-size: 9pt;"},
      {theme::label(false, theme::TEXT_PRIMARY, "11pt", true), "color: #eef1f6; font-size: 11pt;"},
      {theme::label(true, theme::ACCENT, theme::TYPE_TITLE),
       "color: #4fc3f7; font-weight: 600; font-size: 13pt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fragment.toStdString(), c.expected);
}

TEST(ThemeStatusTones, EachToneMapsToItsOwnTriple) {
  struct Case {
    const char* tone;
    const char* text;
    const char* background;
    const char* border;
  };
  const Case cases[] = {
      {"idle", "#c3cad9", "#232a3d", "#3a4460"},
      {"success", "#8fd694", "#173d1c", "#2e7d32"},
      {"warn", "#ffcc80", "#3d2d10", "#ff9800"},
      {"error", "#ff8a80", "#3d1717", "#c62828"},
  };
  // Exactly four tones exist, so the four cases cover the whole table.
  ASSERT_EQ(theme::STATUS_TONES.size(), 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tone);
    EXPECT_EQ(theme::status_tone_color(c.tone).toStdString(), c.text);
    EXPECT_EQ(theme::status_pill_container(c.tone).toStdString(),
              QStringLiteral("background-color: %1; border: 1px solid %2; border-radius: 8px; "
                             "padding: 4px 12px;")
                  .arg(c.background, c.border)
                  .toStdString());
  }
  // With no argument, status_tone_color gives the idle colour.
  EXPECT_EQ(theme::status_tone_color(), theme::STATUS_IDLE);
}

// Qt resolves equal-specificity conflicts by position, so the order of the button rules is part
// of the look (for instance a checked button that is disabled must look disabled).
TEST(ThemeSheet, RulesStandInCascadeOrder) {
  // The first 26 rules in order. Rules after them are not pinned except the last.
  const std::vector<QString> expected = {
      "QWidget",
      "QToolTip",
      "QPushButton",
      "QPushButton:hover",
      "QPushButton:pressed",
      "QPushButton:checked",
      "QPushButton:checked:hover",
      "QPushButton:checked:pressed",
      "QPushButton:disabled",
      "QPushButton#primaryButton",
      "QPushButton#primaryButton:hover",
      "QPushButton#primaryButton:pressed",
      "QPushButton#primaryButton:disabled",
      "QPushButton#recordingButton",
      "QPushButton#recordingButton:hover",
      "QPushButton#recordingButton:pressed",
      "QPushButton#recordingButton:disabled",
      "QPushButton#destructiveButton",
      "QPushButton#destructiveButton:hover",
      "QPushButton#destructiveButton:pressed",
      "QPushButton#destructiveButton:disabled",
      "QPushButton#tertiaryButton",
      "QPushButton#tertiaryButton:hover",
      "QPushButton#tertiaryButton:pressed",
      "QPushButton#tertiaryButton:disabled",
      "QLabel",
  };
  const std::vector<Rule> rules = rules_of(theme::GLOBAL_QSS);
  // Requiring more rules than expected keeps the loop's indexing inside the vector and leaves room
  // for the checked final QMessageBox rule.
  ASSERT_GT(rules.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rules[i].selector.toStdString(), expected[i].toStdString()) << "rule " << i;
  }
  EXPECT_EQ(rules.back().selector.toStdString(), "QMessageBox");
}

// The primary and recording disabled rules must match the default disabled body character for
// character. The destructive and tertiary disabled rules keep a transparent fill.
TEST(ThemeSheet, DeclarationsThatCarryTheLook) {
  const QString disabled_default = body_of("QPushButton:disabled");
  EXPECT_EQ(body_of("QPushButton#primaryButton:disabled"), disabled_default);
  EXPECT_EQ(body_of("QPushButton#recordingButton:disabled"), disabled_default);
  for (const char* selector :
       {"QPushButton#destructiveButton:disabled", "QPushButton#tertiaryButton:disabled"}) {
    EXPECT_TRUE(body_of(selector).contains("background-color: transparent;")) << selector;
  }

  // At rest the combo and spin boxes have a 1 px transparent border. Hover and focus only colour
  // that border, so its width is the same in every state.
  EXPECT_TRUE(body_of("QComboBox, QDoubleSpinBox").contains("border: 1px solid transparent;"));
  for (const char* selector :
       {"QComboBox:hover, QDoubleSpinBox:hover", "QComboBox:focus, QDoubleSpinBox:focus"}) {
    EXPECT_EQ(body_of(selector).toStdString(), "border: 1px solid #4fc3f7;") << selector;
  }

  // Every border in the sheet is either absent or 1 px solid.
  static const QRegularExpression border_re(
      QStringLiteral("\\bborder(?:-(?:top|bottom|left|right))?:\\s*([^;]+);"));
  auto it = border_re.globalMatch(theme::GLOBAL_QSS);
  int borders = 0;
  while (it.hasNext()) {
    const QString value = it.next().captured(1);
    ++borders;
    EXPECT_TRUE(value == "none" || value.startsWith("1px solid ")) << value.toStdString();
  }
  // At least one border must be found, so the check above cannot pass on an empty match list.
  EXPECT_GT(borders, 0);
}

// A missing or unreadable image leaves the spin boxes without visible step arrows.
TEST(ThemeSheet, EveryImageTheSheetNamesLoads) {
  // Collects every url() target in the sheet. The ":/" paths are Qt resources, so they load only
  // if those resources are linked into the test binary.
  static const QRegularExpression url_re(QStringLiteral("url\\(([^)]+)\\)"));
  QStringList images;
  auto it = url_re.globalMatch(theme::GLOBAL_QSS);
  while (it.hasNext()) images << it.next().captured(1);
  EXPECT_TRUE(images.contains(":/theme/spin_up_arrow.xpm"));
  EXPECT_TRUE(images.contains(":/theme/spin_down_arrow.xpm"));
  for (const QString& path : images) {
    EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
  }
}

class ThemeWidgets : public ::testing::Test {
 protected:
  // Creates one QApplication for the whole run, or reuses one that already exists. The offscreen
  // platform is chosen only when QT_QPA_PLATFORM is unset. argc and argv are static because
  // QApplication keeps referring to them for its whole lifetime.
  static void SetUpTestSuite() {
    if (QApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "theme_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the whole test run
  }
};

// A container that already has an object name keeps it. The container's rule is appended to
// GLOBAL_QSS under "#name", so the global rules still apply inside it.
TEST_F(ThemeWidgets, StyleContainerNamesEachContainerOnce) {
  QWidget named;
  named.setObjectName("sessionPanel");
  theme::style_container(&named, "background-color: #123456;");
  EXPECT_EQ(named.objectName(), "sessionPanel");
  EXPECT_EQ(named.styleSheet(),
            theme::GLOBAL_QSS + "\n#sessionPanel { background-color: #123456; }\n");

  // Unnamed widgets get generated names with the "themedContainer" prefix, and each call gives a
  // different name.
  QWidget first, second;
  theme::style_container(&first, "border: none;");
  theme::style_container(&second, "border: none;");
  EXPECT_TRUE(first.objectName().startsWith("themedContainer"));
  EXPECT_NE(first.objectName(), second.objectName());

  const QString generated = first.objectName();
  // style_bar reuses the name already generated rather than making a new one. Its rule is
  // BG_SYSTEM_BAR's #0f1c33 with the primary text colour and no border.
  theme::style_bar(&first, theme::BG_SYSTEM_BAR);
  EXPECT_EQ(first.objectName(), generated);
  EXPECT_TRUE(first.styleSheet().endsWith(
      "#" + generated + " { background-color: #0f1c33; color: #eef1f6; border: none; }\n"));
}

// A bar holding one button, shown before any emphasis is applied: the case where a changed object
// name has no effect unless the button is re-polished.
class ThemeShownBar : public ThemeWidgets {
 protected:
  // The bar is styled, shown and given a chance to process events before any test acts, so the
  // button is already polished when an emphasis changes its name.
  void SetUp() override {
    button = new QPushButton("Start", &bar);
    auto* layout = new QVBoxLayout(&bar);
    layout->addWidget(button);
    theme::style_bar(&bar, theme::BG_CONTROL_BAR);
    bar.show();
    QApplication::processEvents();
  }

  // The style sheet's resolved colours are read back from the button's palette, for the given
  // colour group.
  QColor fill(QPalette::ColorGroup group = QPalette::Active) const {
    return button->palette().color(group, QPalette::Button);
  }
  QColor text(QPalette::ColorGroup group = QPalette::Active) const {
    return button->palette().color(group, QPalette::ButtonText);
  }

  QWidget bar;
  QPushButton* button = nullptr;
};

// For each emphasis: the object name it must set, the helper that applies it, the fill expected at
// rest, and whether its disabled fill equals the default disabled fill.
struct Emphasis {
  const char* name;
  std::function<void(QPushButton*)> apply;
  QColor rest_fill;
  bool disabled_like_default;
};

const Emphasis kEmphases[] = {
    {"primaryButton", theme::make_primary, QColor("#2f80d0"), true},
    {"recordingButton", theme::make_recording, QColor("#c62828"), true},
    {"destructiveButton", theme::make_destructive_outline, QColor(Qt::transparent), false},
    {"tertiaryButton", theme::make_tertiary, QColor(Qt::transparent), false},
};

TEST_F(ThemeShownBar, BarBackgroundAppliesWhileChildrenKeepTheGlobalLook) {
  // The bar's own rule colours the bar, while its button keeps the global QPushButton fill and
  // text.
  EXPECT_EQ(bar.palette().color(QPalette::Window), QColor(theme::BG_CONTROL_BAR));
  EXPECT_EQ(fill(), QColor(theme::BG_SURFACE_RAISED));
  EXPECT_EQ(text(), QColor(theme::TEXT_PRIMARY));
}

// All four emphases are applied to the same button in turn. clear_emphasis must empty the object
// name and restore the default fill, or the next emphasis would start from a leftover look.
TEST_F(ThemeShownBar, EmphasisChangesTheLookOfAShownButtonAtOnce) {
  for (const Emphasis& emphasis : kEmphases) {
    SCOPED_TRACE(emphasis.name);
    emphasis.apply(button);
    EXPECT_EQ(button->objectName(), emphasis.name);
    // Comparing rgba() includes alpha, so a transparent rest fill is told apart from an opaque one
    // of the same colour.
    EXPECT_EQ(fill().rgba(), emphasis.rest_fill.rgba());

    theme::clear_emphasis(button);
    EXPECT_TRUE(button->objectName().isEmpty());
    EXPECT_EQ(fill(), QColor(theme::BG_SURFACE_RAISED));
  }
}

TEST_F(ThemeShownBar, DisabledEmphasisedButtonsLookDisabled) {
  button->setEnabled(false);
  // The default disabled colours are taken before any emphasis, and each emphasis in turn is
  // compared with them. The emphases are not cleared in between, so each one replaces the previous
  // name.
  const QColor default_fill = fill(QPalette::Disabled);
  const QColor default_text = text(QPalette::Disabled);
  ASSERT_EQ(default_fill, QColor(theme::BG_DISABLED));
  ASSERT_EQ(default_text, QColor(theme::TEXT_MUTED));

  for (const Emphasis& emphasis : kEmphases) {
    SCOPED_TRACE(emphasis.name);
    emphasis.apply(button);
    EXPECT_EQ(text(QPalette::Disabled), default_text);
    if (emphasis.disabled_like_default) {
      EXPECT_EQ(fill(QPalette::Disabled), default_fill);
    } else {
      // Destructive and tertiary buttons stay see-through when disabled rather than taking the
      // default disabled fill.
      EXPECT_EQ(fill(QPalette::Disabled).alpha(), 0);
    }
  }
}

TEST_F(ThemeWidgets, PlotAxesGetTheTickSizeOnlyWhereNamed) {
  QCustomPlot plot;
  // Every axis first gets a larger tick font, so any axis that style_plot_axes leaves alone can be
  // told apart.
  const int top_size = theme::CHART_TICK_POINT_SIZE + 3;
  for (QCPAxis* axis : plot.axisRect()->axes()) {
    QFont font = axis->tickLabelFont();
    font.setPointSize(top_size);
    axis->setTickLabelFont(font);
  }

  // With no names, only xAxis and yAxis take CHART_TICK_POINT_SIZE; xAxis2 keeps the larger size.
  theme::style_plot_axes(plot.axisRect());
  EXPECT_EQ(plot.xAxis->tickLabelFont().pointSize(), theme::CHART_TICK_POINT_SIZE);
  EXPECT_EQ(plot.yAxis->tickLabelFont().pointSize(), theme::CHART_TICK_POINT_SIZE);
  EXPECT_EQ(plot.xAxis2->tickLabelFont().pointSize(), top_size);

  // "right" reaches yAxis2. "sideways" matches no axis, and the call must still succeed.
  theme::style_plot_axes(plot.axisRect(), {"sideways", "right"});
  EXPECT_EQ(plot.yAxis2->tickLabelFont().pointSize(), theme::CHART_TICK_POINT_SIZE);

  // Unreachable axes are skipped without complaint.
  QCPAxisRect bare(&plot, /*setupDefaultAxes=*/false);
  theme::style_plot_axes(&bare);
  theme::style_plot_axes(nullptr);
}
