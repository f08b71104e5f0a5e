#include "gui/bar_fitting.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace corvane {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

QRect ElidedLabel::text_rect() const {
  return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString ElidedLabel::shown_text() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, text_rect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
  const int frame = width() - text_rect().width();
  return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + frame,
          QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
  // Text set since the last resize changes what fits.
  sync_tooltip();
  const QString shown = shown_text();
  if (shown == text()) {
    QLabel::paintEvent(event);
    return;
  }
  QFrame::paintEvent(event);
  QPainter painter(this);
  style()->drawItemText(&painter, text_rect(),
                        QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                        isEnabled(), shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  sync_tooltip();
}

void ElidedLabel::sync_tooltip() {
  const QString tip = shown_text() == text() ? QString() : text();
  if (toolTip() != tip) setToolTip(tip);
}

namespace {

// Watches the bar: its layout is fitted before it lays the widgets out at a new width or after a
// change of their sizes.
class SpacingFitter : public QObject {
 public:
  SpacingFitter(QWidget* bar, QBoxLayout* layout, int min_spacing)
      : QObject(bar), layout_(layout), spacing_(layout->spacing()), min_spacing_(min_spacing) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
      fit(static_cast<QWidget*>(watched));
    }
    return false;
  }

 private:
  void fit(QWidget* bar) {
    int gaps = -1;
    for (int i = 0; i < layout_->count(); ++i) {
      if (!layout_->itemAt(i)->isEmpty()) ++gaps;
    }
    if (gaps <= 0) return;
    const int current = layout_->spacing();
    const int wider = (spacing_ - current) * gaps;
    // The narrower gaps are for a bar short of room, not a way to make the window narrower.
    const int least = layout_->minimumSize().width() + wider;
    if (bar->minimumWidth() != least) bar->setMinimumWidth(least);
    const int short_by = layout_->sizeHint().width() + wider - bar->width();
    const int spacing =
        short_by <= 0 ? spacing_ : std::max(min_spacing_, spacing_ - (short_by + gaps - 1) / gaps);
    if (spacing != current) layout_->setSpacing(spacing);
  }

  QBoxLayout* layout_;
  int spacing_;
  int min_spacing_;
};

}  // namespace

void narrow_spacing_when_short(QWidget* bar, QBoxLayout* layout, int min_spacing) {
  bar->installEventFilter(new SpacingFitter(bar, layout, min_spacing));
}

}  // namespace corvane
