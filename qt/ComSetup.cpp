#include "ComSetup.h"

#include "ComStrings.h"
#include "EnumComPorts.h"
#include "QtText.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace tarvik {

namespace {

QStringList Texts(std::span<const std::string_view> texts) {
    QStringList out;
    for (auto t : texts)
        out << FromCp1251(t);
    return out;
}

} // namespace

TComComboBox::TComComboBox(QWidget* parent, TComProperty property, const QRect& bounds)
    : QComboBox(parent), property_(property) {
    setEditable(false);
    setMaxVisibleItems(8);
    setGeometry(bounds);
}

TComSetupFrm::TComSetupFrm(TComPort& port, const std::string& sysfsRoot, QWidget* parent)
    : QDialog(parent), port_(port), pendingBaud_(port.BaudRate), pendingData_(port.DataBits),
      pendingStop_(port.StopBits), pendingParity_(port.Parity.Bits),
      pendingFlow_(port.FlowControl.FlowControl()) {
    setWindowTitle(QStringLiteral("Setup"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(231, 216);

    GroupBox1 = new QGroupBox(QStringLiteral(" Settings "), this);
    GroupBox1->setGeometry(8, 8, 217, 169);
    QLabel** labels[] = {&Label1, &Label2, &Label3, &Label4, &Label5, &Label6};
    const char* captions[] = {"Port",      "Baud rate", "Data bits",
                              "Stop bits", "Parity",    "Flow control"};
    TComComboBox** combos[] = {&Combo1, &Combo2, &Combo3, &Combo4, &Combo5, &Combo6};
    for (int i = 0; i < 6; ++i) {
        auto* label = new QLabel(QString::fromLatin1(captions[i]), GroupBox1);
        label->setTextFormat(Qt::PlainText);
        label->move(8, 24 + 24 * i);
        label->resize(label->sizeHint().width(), 13);
        *labels[i] = label;
    }
    // Created in keyboard order, Port first.
    for (int i = 0; i < 6; ++i)
        *combos[i] =
            new TComComboBox(GroupBox1, TComProperty(cpPort + i), {80, 16 + 24 * i, 129, 21});
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(70, 184, 75, 25);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setGeometry(150, 184, 75, 25);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    QStringList ports;
    for (const auto& p : EnumComPorts(sysfsRoot, port.Port))
        ports << FromCp1251(p);
    Combo1->addItems(ports);
    Combo2->addItems(Texts(BaudRateTexts()));
    Combo3->addItems(Texts(DataBitsTexts()));
    Combo4->addItems(Texts(StopBitsTexts()));
    Combo5->addItems(Texts(ParityTexts()));
    Combo6->addItems(Texts(FlowControlTexts()));

    Bind(Combo1, port.Port);
    Bind(Combo2, BaudRateToStr(port.BaudRate));
    Bind(Combo3, DataBitsToStr(port.DataBits));
    Bind(Combo4, StopBitsToStr(port.StopBits));
    Bind(Combo5, ParityToStr(port.Parity.Bits));
    Bind(Combo6, FlowControlToStr(port.FlowControl.FlowControl()));
    for (auto* combo : {Combo1, Combo2, Combo3, Combo4, Combo5, Combo6})
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, combo](int index) { Picked(combo, index); });

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TComSetupFrm::Bind(TComComboBox* combo, const std::string& current) {
    int index = combo->findText(FromCp1251(current), Qt::MatchFixedString); // any letter case
    if (index < 0 && combo == Combo1) {
        // "COM1" from a Windows settings file selects the device it stands for.
        if (const auto path = DevicePathFor(current))
            index = combo->findText(FromCp1251(*path), Qt::MatchFixedString);
    }
    combo->setCurrentIndex(index);
    if (index >= 0) Picked(combo, index);
}

void TComSetupFrm::Picked(TComComboBox* combo, int index) {
    if (index < 0) return;
    const std::string text = ToCp1251(combo->itemText(index)).value_or(std::string());
    switch (combo->ComProperty()) {
    case cpPort:
        pendingPort_ = text;
        break;
    case cpBaudRate:
        pendingBaud_ = StrToBaudRate(text);
        break;
    case cpDataBits:
        pendingData_ = StrToDataBits(text);
        break;
    case cpStopBits:
        pendingStop_ = StrToStopBits(text);
        break;
    case cpParity:
        pendingParity_ = StrToParity(text);
        break;
    case cpFlowControl:
        pendingFlow_ = StrToFlowControl(text);
        break;
    case cpNone:
        break;
    }
}

void TComSetupFrm::Apply() {
    port_.BeginUpdate();
    port_.Port = pendingPort_;
    port_.BaudRate = pendingBaud_; // "Custom" runs at the custom rate the component holds
    port_.DataBits = pendingData_;
    port_.StopBits = pendingStop_;
    port_.Parity.Bits = pendingParity_;
    port_.FlowControl.SetFlowControl(pendingFlow_); // "Custom" leaves the fields as they are
    port_.EndUpdate();
}

void TComSetupFrm::keyPressEvent(QKeyEvent* event) {
    // Esc is bound to no button: the dialog stays open.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool EditComPort(TComPort& port, const std::string& sysfsRoot) {
    TComSetupFrm dialog(port, sysfsRoot, QApplication::activeWindow());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.Apply();
    return true;
}

} // namespace tarvik
