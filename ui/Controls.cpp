/*
 * Builds the form's controls on Qt widgets at pixel positions given by the caller. The label
 * measures and paints its text with one shared set of flags, and measures again when its caption
 * or font changes. The status bar keeps its single child label stretched over its whole area.
 */
#include "Controls.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace tarvik {

TLabel::TLabel(QWidget* parent, int left, int top, const QString& caption) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setContentsMargins(0, 0, 0, 0);
    setMargin(0);
    setIndent(0);
    move(left, top);
    SetCaption(caption);
}

void TLabel::SetCaption(const QString& caption) {
    setText(caption);
    AutoSize();
}

// The size comes from the font's metrics, so a new font needs a new measurement.
void TLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) AutoSize();
}

namespace {
// Shared by measuring and painting so that both agree: "&Go" is measured and drawn as "Go".
constexpr int kLabelText = Qt::TextSingleLine | Qt::TextShowMnemonic;
}

void TLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The Active group also serves an inactive window, so losing activation does not recolour the
    // text.
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | kLabelText, text());
}

void TLabel::AutoSize() {
    const QFontMetrics m(font());
    // What is drawn, mnemonic prefixes taken out; an empty label measures one blank.
    resize(std::max(m.size(kLabelText, text()).width(), m.horizontalAdvance(' ')), m.height());
}

TButton::TButton(QWidget* parent, const QString& caption, const QRect& bounds)
    : QPushButton(caption, parent) {
    setGeometry(bounds);
    // Enter and Space press the focused button; none is the window's default button.
    setAutoDefault(true);
    setDefault(false);
}

void TButton::SetEnabled(bool enabled) {
    // Must come before disabling, since Qt passes the focus on when a focused widget becomes
    // disabled.
    if (!enabled && hasFocus()) window()->setFocus(Qt::OtherFocusReason);
    setEnabled(enabled);
}

TEdit::TEdit(QWidget* parent, const QRect& bounds) : QLineEdit(parent) {
    setGeometry(bounds);
}

TGroupBox::TGroupBox(QWidget* parent, const QRect& bounds) : QGroupBox(parent) {
    setGeometry(bounds);
    setFocusPolicy(Qt::NoFocus);
}

TStatusBar::TStatusBar(QWidget* parent, const QRect& bounds, const QString& panelText)
    : QWidget(parent), panel_(new QLabel(panelText, this)) {
    setGeometry(bounds);
    setFocusPolicy(Qt::NoFocus);
    panel_->setTextFormat(Qt::PlainText);
    panel_->setFrameShape(QFrame::Panel);
    panel_->setFrameShadow(QFrame::Sunken);
    panel_->setContentsMargins(0, 0, 0, 0);
    panel_->setIndent(2);
    panel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Set directly because Qt defers resize events until a widget is shown.
    panel_->setGeometry(rect());
}

// The last panel always reaches the right edge, whatever width it was given.
void TStatusBar::resizeEvent(QResizeEvent*) {
    panel_->setGeometry(rect());
}

} // namespace tarvik
