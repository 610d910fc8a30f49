// The class library's controls and forms on Qt Widgets.

#include "Fold.h"
#include "Forms.h"
#include "QtNative.h"
#include "QtText.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace tarvik {

namespace {

TNative* Wrap(QWidget* widget) {
    return new TNative{widget};
}

QWidget* ParentWidget(TControl* parent) {
    return WidgetOf(parent);
}

// "MS Sans Serif" and the system's fonts do not exist here; Liberation Sans at the same pixel
// heights fits every text of the designs in its designed box.
QFont FontFor(const TFont& f) {
    QFont font(QStringLiteral("Liberation Sans"));
    // A negative height is taken as pixels, -11 gives 11; a positive one is scaled in whole
    // numbers, 9 gives 9 * 96 / 72 = 12. The floor of 1 is for 0, a pixel size that Qt refuses.
    font.setPixelSize(f.Height < 0 ? -f.Height : std::max(1, f.Height * 96 / 72));
    font.setBold(f.Bold);
    return font;
}

// The system colours are matched by their whole value and come from the palette given. Other
// values are unpacked from the low byte up, red first: 0x0000FF gives QColor(255, 0, 0).
QColor ColorFor(TColor c, const QPalette& palette) {
    switch (c) {
    case clWindowText:
        return palette.color(QPalette::WindowText);
    case clBtnText:
        return palette.color(QPalette::ButtonText);
    case clBtnFace:
        return palette.color(QPalette::Button);
    default:
        return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
    }
}

constexpr int kLabelText = Qt::TextSingleLine | Qt::TextShowMnemonic;

class QtLabel : public QLabel {
  public:
    using QLabel::QLabel;
    void AutoSize() {
        const QFontMetrics m(font());
        // What is drawn, mnemonic prefixes taken out; an empty label measures one blank.
        resize(std::max(m.size(kLabelText, text()).width(), m.horizontalAdvance(' ')), m.height());
    }

  protected:
    // A label's font also changes when its parent's does, after SetFont on the form for instance,
    // and the old size would then cut the text or leave a gap.
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange) AutoSize();
    }
    // Replaces QLabel's own drawing, which shows mnemonics only for a label with a buddy. The
    // flags are those AutoSize measures with, so the text fits.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | kLabelText, text());
    }
};

// A form's window. Enter that no focused button took presses the default button, Esc the cancel
// button; closing it ends a modal showing with mrCancel.
class QtForm : public QWidget {
  public:
    QtForm() : QWidget(nullptr, Qt::Window) {}
    TForm* form = nullptr;
    // Points to the loop on ShowModal's stack while that runs and is null otherwise, which is how
    // closeEvent and SetModalResult know a modal showing.
    QEventLoop* modalLoop = nullptr;
    QPushButton* defaultButton = nullptr;
    QPushButton* cancelButton = nullptr;

  protected:
    // Qt sends a key here once the focused child has ignored it, so a focused button has had Enter
    // first.
    void keyPressEvent(QKeyEvent* event) override {
        QPushButton* target = nullptr;
        // The keypad's Enter arrives as Key_Enter with KeypadModifier, so that modifier is let
        // through; Ctrl+Enter or Shift+Esc press nothing.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
                target = defaultButton;
            else if (event->key() == Qt::Key_Escape)
                target = cancelButton;
        }
        // A disabled or hidden target is passed over and the key ends as ignored. click() emits
        // the same signal as the mouse, so the press runs TButton::Click within Guarded.
        if (target && target->isEnabled() && target->isVisible()) {
            target->click();
            return;
        }
        event->ignore();
    }
    void closeEvent(QCloseEvent* event) override {
        // A result already set is kept; otherwise SetModalResult hides the window and ends the
        // loop, and ShowModal returns mrCancel.
        if (modalLoop && form && form->ModalResult() == mrNone) form->SetModalResult(mrCancel);
        QWidget::closeEvent(event);
    }
};

QtForm* FormWidget(const TForm* form) {
    return static_cast<QtForm*>(WidgetOf(form));
}

} // namespace

TForm* FormOf(const QWidget* widget) {
    auto* w = widget ? dynamic_cast<const QtForm*>(widget->window()) : nullptr;
    return w ? w->form : nullptr;
}

// --- TControl

TControl::TControl(TNative* native, TControl* parent) : native_(native) {
    // The parent's list takes ownership here. A form passes no parent and is left to whoever made
    // it, as TApplication deletes its main form.
    if (parent) parent->owned_.emplace_back(this);
}

TControl::~TControl() {
    // The controls inside go first, the last made first, as their widgets would with ours.
    while (!owned_.empty())
        owned_.pop_back();
    delete native_->widget.data();
    delete native_;
}

void TControl::SetBounds(int left, int top, int width, int height) {
    WidgetOf(this)->setGeometry(left, top, width, height);
}

TRect TControl::BoundsRect() const {
    const QRect r = WidgetOf(this)->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

// Also false while a control around it is disabled, so SetEnabled(true) does not ensure true here.
bool TControl::Enabled() const {
    return WidgetOf(this)->isEnabled();
}

void TControl::SetEnabled(bool enabled) {
    QWidget* w = WidgetOf(this);
    // This has to precede setEnabled: Qt moves the focus on when a focused widget is disabled, and
    // hasFocus would then be false.
    if (!enabled && w->hasFocus()) w->window()->setFocus(Qt::OtherFocusReason);
    w->setEnabled(enabled);
}

bool TControl::Focused() const {
    return WidgetOf(this)->hasFocus();
}

void TControl::SetFont(const TFont& font) {
    QWidget* w = WidgetOf(this);
    w->setFont(FontFor(font));
    if (font.Color != clWindowText) {
        // The design's text colour; a disabled control keeps the style's grey.
        QPalette palette = w->palette();
        const QColor color = ColorFor(font.Color, palette);
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::WindowText, color);
            palette.setColor(group, QPalette::ButtonText, color);
        }
        w->setPalette(palette);
    }
}

// --- TLabel

TLabel::TLabel(TControl* parent, int left, int top, std::string_view caption)
    : TControl(Wrap(new QtLabel(ParentWidget(parent))), parent) {
    auto* label = WidgetOf<QLabel>(this);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(0, 0, 0, 0);
    label->setMargin(0);
    label->setIndent(0);
    label->move(left, top);
    SetCaption(caption);
}

void TLabel::SetCaption(std::string_view caption) {
    // The bytes are kept as given, so Caption() needs no way back from Unicode. AutoSize follows
    // setText because it measures the label's present text.
    caption_ = caption;
    auto* label = static_cast<QtLabel*>(WidgetOf(this));
    label->setText(FromCp1251(caption_));
    label->AutoSize();
}

// --- TButton

TButton::TButton(TControl* parent, std::string_view caption, const TRect& b)
    : TControl(Wrap(new QPushButton(FromCp1251(caption), ParentWidget(parent))), parent) {
    auto* button = WidgetOf<QPushButton>(this);
    button->setGeometry(b.Left, b.Top, b.Width, b.Height);
    // Enter and Space press the focused button, whichever it is.
    button->setAutoDefault(true);
    // Qt calls this; nothing it calls may throw, so the click goes through the failure route.
    QObject::connect(button, &QPushButton::clicked, button,
                     [this] { Guarded([this] { Click(); }); });
}

// OnClick runs first, so it can still change ModalResult. If it throws, the rest is skipped and
// Guarded around the user's click catches the failure: this button's result is not passed on and a
// modal form stays open.
void TButton::Click() {
    if (OnClick) OnClick(this);
    if (ModalResult == mrNone) return;
    if (TForm* form = FormOf(WidgetOf(this))) form->SetModalResult(ModalResult);
}

void TButton::SetDefault(bool value) {
    auto* button = WidgetOf<QPushButton>(this);
    // Qt handles Enter for default buttons in QDialog, which QtForm is not, so keyPressEvent needs
    // the form's own pointer. The button must already sit in its form, as window() is asked now.
    auto* form = dynamic_cast<QtForm*>(button->window());
    button->setDefault(value);
    if (form) form->defaultButton = value ? button : nullptr;
}

void TButton::SetCancel(bool value) {
    auto* button = WidgetOf<QPushButton>(this);
    if (auto* form = dynamic_cast<QtForm*>(button->window()))
        form->cancelButton = value ? button : nullptr;
}

// --- TEdit

TEdit::TEdit(TControl* parent, const TRect& b)
    : TControl(Wrap(new QLineEdit(ParentWidget(parent))), parent) {
    WidgetOf(this)->setGeometry(b.Left, b.Top, b.Width, b.Height);
}

std::optional<std::string> TEdit::Text() const {
    return ToCp1251(WidgetOf<QLineEdit>(this)->text());
}

void TEdit::SetText(std::string_view text) {
    WidgetOf<QLineEdit>(this)->setText(FromCp1251(text));
}

// --- TGroupBox

TGroupBox::TGroupBox(TControl* parent, const TRect& b, std::string_view caption)
    : TControl(Wrap(new QGroupBox(FromCp1251(caption), ParentWidget(parent))), parent) {
    WidgetOf(this)->setGeometry(b.Left, b.Top, b.Width, b.Height);
    WidgetOf(this)->setFocusPolicy(Qt::NoFocus);
}

// --- TStatusBar

namespace {
// Qt's own status bar keeps a margin above its panels that the designed 17 pixels cannot spare,
// so the one panel fills the bar itself.
class QtStatusBar : public QWidget {
  public:
    QtStatusBar(QWidget* parent, const QString& text)
        : QWidget(parent), panel(new QLabel(text, this)) {
        setFocusPolicy(Qt::NoFocus);
        panel->setTextFormat(Qt::PlainText);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setContentsMargins(0, 0, 0, 0);
        panel->setIndent(2);
        panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    QLabel* panel;

  protected:
    // The last panel always reaches the right edge, whatever width it was given.
    void resizeEvent(QResizeEvent*) override { panel->setGeometry(rect()); }
};
} // namespace

// Height -12 is 9 points at 96 dots to the inch: 9 * 96 / 72 = 12 pixels. The panel takes this
// font from the bar.
TStatusBar::TStatusBar(TControl* parent, const TRect& b, std::string_view panelText)
    : TControl(Wrap(new QtStatusBar(ParentWidget(parent), FromCp1251(panelText))), parent) {
    WidgetOf(this)->setGeometry(b.Left, b.Top, b.Width, b.Height);
    // The system's status-bar font, 9 points, not the form's.
    SetFont({.Name = "", .Height = -12});
}

// --- TComboBox

namespace {

// A role of its own keeps the detail out of the display text, which the closed box, Item and
// IndexOf read.
constexpr int kDetailRole = Qt::UserRole + 1;

// The opened list shows each entry's detail after it, greyed; the closed box shows the entry.
class DetailDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QString detail = index.data(kDetailRole).toString();
        if (detail.isEmpty()) return;
        // The option passed in has no text yet; initStyleOption fills the copy with the entry's
        // text and font, which NameWidth and Gap measure.
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        // With a left edge of 0, a name 40 pixels wide and a gap of 20, the detail starts at 0 +
        // 44 + 20 = 64.
        const int x = o.rect.left() + NameWidth(o) + Gap(o);
        painter->save();
        painter->setFont(o.font);
        painter->setPen(o.state & QStyle::State_Selected
                            ? o.palette.color(QPalette::HighlightedText)
                            : o.palette.color(QPalette::Disabled, QPalette::Text));
        painter->drawText(QRect(x, o.rect.top(), o.rect.right() - x, o.rect.height()),
                          Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, detail);
        painter->restore();
    }
    // The base hint covers the entry with its margins. For a base of 50, a gap of 20 and a detail
    // of 60 the row asks for 130; SetItems takes the largest such hint for the list's width.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString detail = index.data(kDetailRole).toString();
        if (!detail.isEmpty()) {
            QStyleOptionViewItem o = option;
            initStyleOption(&o, index);
            size.setWidth(size.width() + Gap(o) + o.fontMetrics.horizontalAdvance(detail));
        }
        return size;
    }

  private:
    static int Gap(const QStyleOptionViewItem& o) { return o.fontMetrics.horizontalAdvance("MM"); }
    static int NameWidth(const QStyleOptionViewItem& o) {
        return o.fontMetrics.horizontalAdvance(o.text) + 4;
    }
};

} // namespace

TComboBox::TComboBox(TControl* parent, const TRect& b, bool withDetails)
    : TControl(Wrap(new QComboBox(ParentWidget(parent))), parent) {
    auto* combo = WidgetOf<QComboBox>(this);
    // A view does not own its delegate; as the view's child the delegate is destroyed with it.
    if (withDetails) combo->view()->setItemDelegate(new DetailDelegate(combo->view()));
    combo->setEditable(false);
    combo->setMaxVisibleItems(8);
    combo->setGeometry(b.Left, b.Top, b.Width, b.Height);
    // Mouse, arrow keys and typing the start of an entry all pick through here.
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [this] {
        // Qt emits this signal for changes made by code as well; the flag that SetItems and
        // SetItemIndex raise keeps those from OnChange.
        if (programmatic_) return;
        Guarded([this] {
            if (OnChange) OnChange(this);
        });
    });
}

void TComboBox::SetItems(const std::vector<std::string>& items,
                         const std::vector<std::string>& details) {
    auto* combo = WidgetOf<QComboBox>(this);
    // Raised over the whole refill: clear() can change the index, and the first entry added to an
    // empty box becomes the current one.
    programmatic_ = true;
    combo->clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        combo->addItem(FromCp1251(items[i]));
        if (i < details.size()) combo->setItemData(int(i), FromCp1251(details[i]), kDetailRole);
    }
    // Undoes Qt's pick of the first entry. An earlier pick is lost too, so the caller sets its own
    // again with SetItemIndex.
    combo->setCurrentIndex(-1);
    // The opened list is as wide as its widest entry with its detail.
    if (!details.empty())
        combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0) +
                                       combo->view()->verticalScrollBar()->sizeHint().width());
    programmatic_ = false;
}

int TComboBox::ItemCount() const {
    return WidgetOf<QComboBox>(this)->count();
}

std::string TComboBox::Item(int index) const {
    // Qt gives an empty text for an index out of range, so Item(-1), with nothing picked, is
    // empty.
    return ToCp1251(WidgetOf<QComboBox>(this)->itemText(index)).value_or(std::string());
}

int TComboBox::IndexOf(std::string_view text) const {
    for (int i = 0; i < ItemCount(); ++i)
        if (text::SameFolded(Item(i), text)) return i;
    return -1;
}

int TComboBox::ItemIndex() const {
    return WidgetOf<QComboBox>(this)->currentIndex();
}

void TComboBox::SetItemIndex(int index) {
    programmatic_ = true;
    WidgetOf<QComboBox>(this)->setCurrentIndex(index);
    programmatic_ = false;
}

// --- TForm

TForm::TForm(TFormBorderStyle border, int clientWidth, int clientHeight)
    : TControl(Wrap(new QtForm), nullptr) {
    auto* w = FormWidget(this);
    w->form = this;
    if (border == bsSingle)
        w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
    else
        w->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    w->setFixedSize(clientWidth, clientHeight);
    SetFont(TFont{});
}

std::string TForm::Caption() const {
    return ToCp1251(FormWidget(this)->windowTitle()).value_or(std::string());
}

void TForm::SetCaption(std::string_view caption) {
    FormWidget(this)->setWindowTitle(FromCp1251(caption));
}

void TForm::SetPosition(int left, int top) {
    FormWidget(this)->move(left, top);
}

// On a 1920 x 1080 screen at the origin the centre is (959, 539); a form of 400 x 300 has its own
// at (199, 149) and goes to (760, 390). Without a screen it stays where it is.
void TForm::CenterOnScreen() {
    QWidget* w = FormWidget(this);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        w->move(screen->geometry().center() - w->rect().center());
}

void TForm::SetColor(TColor color) {
    QWidget* w = FormWidget(this);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, ColorFor(color, palette));
    w->setPalette(palette);
    w->setAutoFillBackground(true);
}

void TForm::Show() {
    FormWidget(this)->show();
}

TModalResult TForm::ShowModal() {
    auto* w = FormWidget(this);
    // A result left from an earlier showing would otherwise end this one before its loop starts.
    modalResult_ = mrNone;
    QEventLoop loop;
    w->modalLoop = &loop;
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    w->activateWindow();
    // A handler run during show() may already have set a result; quit() does nothing to a loop not
    // yet running, so exec() would then wait behind a hidden window.
    if (modalResult_ == mrNone) loop.exec();
    w->modalLoop = nullptr;
    w->hide();
    return modalResult_;
}

void TForm::SetModalResult(TModalResult result) {
    modalResult_ = result;
    if (auto* w = FormWidget(this); w && w->modalLoop && result != mrNone) {
        // Hidden at once, since the loop ends only when the running handler has returned to it.
        w->hide();
        w->modalLoop->quit();
    }
}

} // namespace tarvik
