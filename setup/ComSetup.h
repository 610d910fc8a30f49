#pragma once
// The port setup dialog: the port and the five line settings, picked from lists, applied to the
// component in one update on OK and dropped otherwise. Written on the class library alone.

#include "ComPort.h"
#include "EnumComPorts.h"
#include "Forms.h"
#include "PortListWatch.h"

#include <memory>

namespace tarvik {

enum TComProperty { cpNone, cpPort, cpBaudRate, cpDataBits, cpStopBits, cpParity, cpFlowControl };

// A pick-only list bound to one setting of the component.
class TComComboBox : public TComboBox {
  public:
    TComComboBox(TControl* parent, TComProperty property, const TRect& bounds)
        : TComboBox(parent, bounds, property == cpPort), property_(property) {}
    TComProperty ComProperty() const { return property_; }

  private:
    TComProperty property_;
};

class TComSetupFrm : public TForm {
  public:
    // `portListRoot`: where the system's ports are read (a made-up tree in tests).
    TComSetupFrm(TComPort& port, const std::string& portListRoot = kPortListRoot);
    // The six pending values into the component, in one update.
    void Apply();
    // Reads the port list anew, keeping the user's pick where its port is still there.
    void ListPorts();

    TGroupBox* GroupBox1;
    TLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6;
    TComComboBox *Combo1, *Combo2, *Combo3, *Combo4, *Combo5, *Combo6;
    TButton* Button1;
    TButton* Button2;

  private:
    void Bind(TComComboBox* combo, const std::string& current);
    void Picked(TComComboBox* combo);

    TComPort& port_;
    std::string portListRoot_;
    std::string wantedPort_; // the port last picked, or the component's: selected when listed
    std::unique_ptr<TPortListWatch> watch_;
    std::string pendingPort_;
    TBaudRate pendingBaud_;
    TDataBits pendingData_;
    TStopBits pendingStop_;
    TParityBits pendingParity_;
    TFlowControl pendingFlow_;
};

// Shows the dialog modally for `port` and applies the choices on OK; gives whether it was OK.
bool EditComPort(TComPort& port, const std::string& portListRoot = kPortListRoot);

} // namespace tarvik
