#include "ComSetup.h"

#include "ComStrings.h"
#include "Cp1251.h"

namespace tarvik {

namespace {
std::vector<std::string> Texts(std::span<const std::string_view> texts) {
    return {texts.begin(), texts.end()};
}

// The system's words (UTF-8) as the controls take text; a character the code page lacks shows
// as "?".
std::string ControlText(const std::string& utf8) {
    return text::Utf8ToCp1251Or(utf8, '?');
}
} // namespace

TComSetupFrm::TComSetupFrm(TComPort& port, const std::string& portListRoot)
    : TForm(bsDialog, 231, 216), port_(port), portListRoot_(portListRoot), wantedPort_(port.Port),
      pendingBaud_(port.BaudRate), pendingData_(port.DataBits), pendingStop_(port.StopBits),
      pendingParity_(port.Parity.Bits), pendingFlow_(port.FlowControl.FlowControl()) {
    SetCaption("Setup");
    SetColor(clBtnFace);

    GroupBox1 = new TGroupBox(this, {8, 8, 217, 169}, " Settings ");
    const char* captions[] = {"Port",      "Baud rate", "Data bits",
                              "Stop bits", "Parity",    "Flow control"};
    TLabel** labels[] = {&Label1, &Label2, &Label3, &Label4, &Label5, &Label6};
    for (int i = 0; i < 6; ++i)
        *labels[i] = new TLabel(GroupBox1, 8, 24 + 24 * i, captions[i]);
    // Created in keyboard order, Port first.
    TComComboBox** combos[] = {&Combo1, &Combo2, &Combo3, &Combo4, &Combo5, &Combo6};
    for (int i = 0; i < 6; ++i)
        *combos[i] =
            new TComComboBox(GroupBox1, TComProperty(cpPort + i), {80, 16 + 24 * i, 129, 21});
    Button1 = new TButton(this, "OK", {70, 184, 75, 25});
    Button1->ModalResult = mrOk;
    Button1->SetDefault(true);
    Button2 = new TButton(this, "Cancel", {150, 184, 75, 25});
    Button2->ModalResult = mrCancel;
    // Esc is bound to no button: no cancel button is set.

    ListPorts();
    Combo2->SetItems(Texts(BaudRateTexts()));
    Combo3->SetItems(Texts(DataBitsTexts()));
    Combo4->SetItems(Texts(StopBitsTexts()));
    Combo5->SetItems(Texts(ParityTexts()));
    Combo6->SetItems(Texts(FlowControlTexts()));

    Bind(Combo2, BaudRateToStr(port.BaudRate));
    Bind(Combo3, DataBitsToStr(port.DataBits));
    Bind(Combo4, StopBitsToStr(port.StopBits));
    Bind(Combo5, ParityToStr(port.Parity.Bits));
    Bind(Combo6, FlowControlToStr(port.FlowControl.FlowControl()));
    for (auto* combo : {Combo1, Combo2, Combo3, Combo4, Combo5, Combo6})
        combo->OnChange = [this, combo](TObject*) { Picked(combo); };
    // Adapters plugged in or pulled out while the dialog is open come and go in the list.
    watch_ = WatchPortList([this] { ListPorts(); }, portListRoot_);
    CenterOnScreen();
}

void TComSetupFrm::ListPorts() {
    const std::vector<std::string> ports = EnumComPorts(portListRoot_, wantedPort_);
    std::vector<std::string> details;
    for (const auto& p : ports)
        details.push_back(ControlText(PortDescription(DescribeComPort(p, portListRoot_))));
    Combo1->SetItems(ports, details);
    // A pick whose port is gone shows no selection, and OK then applies no port, as for a port
    // not listed when the dialog opened; the port coming back is selected again.
    pendingPort_.clear();
    Bind(Combo1, wantedPort_);
}

void TComSetupFrm::Bind(TComComboBox* combo, const std::string& current) {
    int index = combo->IndexOf(current); // any letter case
    if (index < 0 && combo == Combo1) {
        // "COM1" from a Windows settings file selects the device it stands for.
        if (const auto path = DevicePathFor(current)) index = combo->IndexOf(*path);
    }
    combo->SetItemIndex(index);
    if (index >= 0) Picked(combo);
}

void TComSetupFrm::Picked(TComComboBox* combo) {
    const int index = combo->ItemIndex();
    if (index < 0) return;
    const std::string text = combo->Item(index);
    switch (combo->ComProperty()) {
    case cpPort:
        pendingPort_ = text;
        wantedPort_ = text;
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

bool EditComPort(TComPort& port, const std::string& portListRoot) {
    TComSetupFrm dialog(port, portListRoot);
    if (dialog.ShowModal() != mrOk) return false;
    dialog.Apply();
    return true;
}

} // namespace tarvik
