#pragma once
// The standard controls as the main window's design expects them: each is a Qt widget that can
// also be a handler's Sender, placed at its designed pixel position.

#include "Exceptions.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tarvik {

// Sizes itself to its text on one line, left edge fixed; an empty label measures one blank.
// Text is never markup, and "&" is a mnemonic prefix as in every label of the class library:
// "&x" draws an underlined x, "&&" one "&", and a last lone "&" nothing. The background is the
// parent's.
class TLabel : public QLabel, public TObject {
  public:
    TLabel(QWidget* parent, int left, int top, const QString& caption = {});
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption);

  protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void AutoSize();
};

class TButton : public QPushButton, public TObject {
  public:
    TButton(QWidget* parent, const QString& caption, const QRect& bounds);
    // A button that loses its enabled state while it has the focus leaves the focus with its
    // window, instead of handing it on to the next control.
    void SetEnabled(bool enabled);
};

class TEdit : public QLineEdit, public TObject {
  public:
    TEdit(QWidget* parent, const QRect& bounds);
    QString Text() const { return text(); }
    void SetText(const QString& value) { setText(value); }
};

class TGroupBox : public QGroupBox, public TObject {
  public:
    TGroupBox(QWidget* parent, const QRect& bounds);
};

// One lowered panel across the whole width. Qt's own status bar keeps a margin above its
// panels that the designed 17 pixels cannot spare, so the panel fills the bar itself.
class TStatusBar : public QWidget, public TObject {
  public:
    TStatusBar(QWidget* parent, const QRect& bounds, const QString& panelText);
    QLabel* Panel() const { return panel_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QLabel* panel_;
};

} // namespace tarvik
