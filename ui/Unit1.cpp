#include "Unit1.h"

#include "AddressProtocol.h"
#include "Cp1251.h"

namespace tarvik {

TForm1* Form1 = nullptr;
std::string rxChar;
std::string rxBuffer;

namespace {

namespace proto = protocol;

// The design's texts, written here as they read; the controls take them in Windows-1251.
std::string InCp1251(std::string_view utf8) {
    return text::Utf8ToCp1251(utf8).value_or(std::string());
}

constexpr const char* kTitle = " Конфигуратор адресов ВЕЛТОН 2014 V1.1";
// A neutral project address: the status line names no person.
constexpr const char* kStatusText = "tarvik@example.org   01.10.2014  Дорогу осилит идущий!";

} // namespace

TForm1::TForm1() : TForm(bsSingle, 396, 169) {
    SetCaption("Form1");
    SetColor(clBtnFace);
    SetFont({.Name = "MS Sans Serif", .Height = -11});
    SetPosition(338, 121);

    StatusBar1 = new TStatusBar(this, {0, 152, 396, 17}, InCp1251(kStatusText));
    GroupBox1 = new TGroupBox(this, {4, 4, 389, 145});
    GroupBox1->SetFont({.Name = "MS Sans Serif", .Height = -11, .Bold = true, .Color = clBlack});
    Label1 = new TLabel(GroupBox1, 24, 12,
                        InCp1251("Внимание!  Должен быть подключен только один датчик"));
    Label1->SetFont({.Name = "MS Sans Serif", .Height = -11, .Bold = true, .Color = clRed});
    lblAdr = new TLabel(GroupBox1, 24, 72);
    lblAdr->SetFont({.Name = "MS Sans Serif", .Height = -19, .Bold = true, .Color = clBlack});
    // Created in tab order: the focus moves in creation order.
    btnGetAdr = new TButton(GroupBox1, InCp1251("Считать адрес"), {272, 72, 109, 25});
    btnSetAdr = new TButton(GroupBox1, InCp1251("Записать адрес"), {272, 104, 109, 25});
    btnOpen = new TButton(GroupBox1, InCp1251("Открыть порт"), {272, 40, 109, 25});
    ComPort = std::make_unique<TComPort>("ComPort");
    txtAdr = new TEdit(GroupBox1, {196, 108, 29, 21});
    Label2 = new TLabel(GroupBox1, 24, 112, InCp1251("ВВЕДИТЕ НОВЫЙ АДРЕС:"));

    OnCreate = [this](TObject* sender) { FormCreate(sender); };
    btnOpen->OnClick = [this](TObject* sender) { btnOpenClick(sender); };
    btnGetAdr->OnClick = [this](TObject* sender) { btnGetAdrClick(sender); };
    btnSetAdr->OnClick = [this](TObject* sender) { btnSetAdrClick(sender); };
    ComPort->OnRxChar = [this](TObject* sender, int count) { ComPortRxChar(sender, count); };
    ComPort->OnLost = [this](TObject* sender) { ComPortLost(sender); };
}

// The component goes first: it closes the port, and no batch reaches controls being released.
TForm1::~TForm1() {
    ComPort.reset();
}

void TForm1::FormCreate(TObject*) {
    Form1->SetCaption(InCp1251(kTitle));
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
        lblAdr->SetCaption(reply->label);
        Form1->SetCaption(reply->assembled);
    }
}

// The adapter went away: whatever sensor is on it when it returns may be another one, so the
// old one's address is not left on show, nor half a reply in the assembler.
void TForm1::ComPortLost(TObject*) {
    lblAdr->SetCaption({});
    rxChar.clear();
    rxBuffer.clear();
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
    const auto typed = txtAdr->Text();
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
