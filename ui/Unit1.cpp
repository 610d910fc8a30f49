#include "Unit1.h"

#include "AddressProtocol.h"
#include "Dialogs.h"
#include "QtText.h"

#include <QApplication>

namespace tarvik {

TForm1* Form1 = nullptr;
std::string rxChar;
std::string rxBuffer;

namespace {

namespace proto = protocol;

// " Конфигуратор адресов ВЕЛТОН 2014 V1.1" in Windows-1251.
constexpr std::string_view kTitle =
    " \xCA\xEE\xED\xF4\xE8\xE3\xF3\xF0\xE0\xF2\xEE\xF0 "
    "\xE0\xE4\xF0\xE5\xF1\xEE\xE2 \xC2\xC5\xCB\xD2\xCE\xCD 2014 V1.1";
constexpr const char* kSettingsFile = "./tarvik.ini";
// A neutral project address: the status line names no person.
constexpr const char* kStatusText = "tarvik@example.org   01.10.2014  Дорогу осилит идущий!";

// MS Sans Serif does not exist here; Liberation Sans at the same pixel heights fits every text in
// its designed box.
QFont DesignFont(int pixels, bool bold) {
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The design's text colour; disabled controls keep the style's grey.
QPalette WithColor(QPalette palette, const QColor& text) {
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::ButtonText, text);
    }
    return palette;
}

} // namespace

TForm1::TForm1(QWidget* owner) : QWidget(owner, Qt::Window) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Form1"));
    setFont(DesignFont(11, false));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    setFixedSize(396, 169);
    move(338, 121);

    StatusBar1 = new TStatusBar(this, QRect(0, 152, 396, 17), QString::fromUtf8(kStatusText));
    StatusBar1->setFont(DesignFont(12, false)); // the system's status-bar font, 9 points
    GroupBox1 = new TGroupBox(this, QRect(4, 4, 389, 145));
    GroupBox1->setFont(DesignFont(11, true));
    GroupBox1->setPalette(WithColor(GroupBox1->palette(), Qt::black));

    Label1 = new TLabel(GroupBox1, 24, 12,
                        QString::fromUtf8("Внимание!  Должен быть подключен только один датчик"));
    Label1->setPalette(WithColor(Label1->palette(), Qt::red));
    lblAdr = new TLabel(GroupBox1, 24, 72);
    lblAdr->setFont(DesignFont(19, true));
    // Created in tab order: the focus chain follows creation.
    btnGetAdr = new TButton(GroupBox1, QString::fromUtf8("Считать адрес"), {272, 72, 109, 25});
    btnSetAdr = new TButton(GroupBox1, QString::fromUtf8("Записать адрес"), {272, 104, 109, 25});
    btnOpen = new TButton(GroupBox1, QString::fromUtf8("Открыть порт"), {272, 40, 109, 25});
    ComPort = std::make_unique<TComPort>("ComPort");
    txtAdr = new TEdit(GroupBox1, {196, 108, 29, 21});
    Label2 = new TLabel(GroupBox1, 24, 112, QString::fromUtf8("ВВЕДИТЕ НОВЫЙ АДРЕС:"));

    // Qt calls these; nothing it calls may throw, so each goes through the failure route.
    connect(btnOpen, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnOpenClick(btnOpen); }); });
    connect(btnGetAdr, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnGetAdrClick(btnGetAdr); }); });
    connect(btnSetAdr, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnSetAdrClick(btnSetAdr); }); });
    ComPort->OnRxChar = [this](TObject* sender, int count) { ComPortRxChar(sender, count); };
}

// The component goes first: it closes the port, and no batch reaches controls being released.
TForm1::~TForm1() {
    ComPort.reset();
}

void TForm1::DoCreate() {
    Guarded([this] { FormCreate(this); });
}

void TForm1::SetCaption(const std::string& caption) {
    setWindowTitle(FromCp1251(caption));
}

void TForm1::FormCreate(TObject*) {
    Form1->SetCaption(std::string(kTitle));
    btnGetAdr->SetEnabled(false);
    btnSetAdr->SetEnabled(false);
    ComPort->LoadSettings(stIniFile, kSettingsFile);
}

void TForm1::btnOpenClick(TObject*) {
    ComPort->ShowSetupDialog();
    ComPort->StoreSettings(stIniFile, kSettingsFile);
    if (ComPort->Connected()) {
        ComPort->Close();
        ComPort->Open();
    } else {
        ComPort->Open();
    }
    btnOpen->SetEnabled(false);
    btnGetAdr->SetEnabled(true);
    btnSetAdr->SetEnabled(true);
}

void TForm1::ComPortRxChar(TObject*, int Count) {
    // Every byte waiting, one assembler step each in arrival order: an adapter delivers a whole
    // reply in one batch, and taking one byte per notification would leave it unshown.
    std::string batch;
    ComPort->ReadStr(batch, Count);
    if (auto reply = proto::AssembleBatch(batch, rxChar, rxBuffer)) {
        lblAdr->SetCaption(FromCp1251(reply->label));
        Form1->SetCaption(reply->assembled);
    }
}

void TForm1::btnGetAdrClick(TObject*) {
    Form1->ComPort->WriteStr(proto::ReadAddressFrame());
    Beep();
}

void TForm1::btnSetAdrClick(TObject*) {
    Beep();
    lblAdr->SetCaption({});
    // A character with no Windows-1251 byte cannot be sent: it fails the rule like a wrong
    // length, never goes out as "?".
    const auto typed = ToCp1251(txtAdr->Text());
    const auto refusal = typed ? proto::CheckNewAddress(*typed)
                               : std::optional<std::string_view>(proto::kBadAddressMessage);
    if (refusal) {
        ShowMessage(*refusal);
        txtAdr->SetText({});
        return;
    }
    Form1->ComPort->WriteStr(proto::WriteAddressFrame(*typed));
}

} // namespace tarvik
