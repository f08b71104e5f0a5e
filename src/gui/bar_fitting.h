// Fitting a bar of controls into less width than it asks for without cutting a caption: its gaps
// narrow first, then a label made to give way ends in an ellipsis. GUI thread only.
#pragma once

#include <QLabel>

class QBoxLayout;

namespace corvane {

// A one-line label that gives way before the widgets beside it: given less width than its text
// needs, it draws the start of the text ending in "…" and offers the whole text as its tooltip.
// text() always holds the whole text.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

  // The text as drawn at the current width: the whole text, or its start ending in "…".
  QString shown_text() const;

  // Room for the ellipsis alone: a layout short of room may take the rest of the text's width.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRect text_rect() const;
  // The whole text while it is cut, nothing while it is shown whole.
  void sync_tooltip();
};

// While `bar` is narrower than its layout asks for at the layout's present spacing, the spacing
// narrows as far as needed, down to `min_spacing`; with room enough it is the present spacing
// again. The bar's minimum width stays what the layout needs at the present spacing.
void narrow_spacing_when_short(QWidget* bar, QBoxLayout* layout, int min_spacing);

}  // namespace corvane
