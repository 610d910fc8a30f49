#pragma once
// The port setup dialog: the port and the five line settings, picked from lists, applied to the
// component in one update on OK and dropped otherwise.

#include "ComPort.h"
#include "EnumComPorts.h"

#include <QComboBox>
#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;

namespace tarvik {

enum TComProperty { cpNone, cpPort, cpBaudRate, cpDataBits, cpStopBits, cpParity, cpFlowControl };

// A pick-only list bound to one setting of the component.
class TComComboBox : public QComboBox, public TObject {
  public:
    TComComboBox(QWidget* parent, TComProperty property, const QRect& bounds);
    TComProperty ComProperty() const { return property_; }

  private:
    TComProperty property_;
};

class TComSetupFrm : public QDialog, public TObject {
  public:
    TComSetupFrm(TComPort& port, const std::string& sysfsRoot, QWidget* parent = nullptr);
    // The six pending values into the component, in one update.
    void Apply();

    QGroupBox* GroupBox1;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6;
    TComComboBox *Combo1, *Combo2, *Combo3, *Combo4, *Combo5, *Combo6;
    QPushButton* Button1;
    QPushButton* Button2;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Bind(TComComboBox* combo, const std::string& current);
    void Picked(TComComboBox* combo, int index);

    TComPort& port_;
    std::string pendingPort_;
    TBaudRate pendingBaud_;
    TDataBits pendingData_;
    TStopBits pendingStop_;
    TParityBits pendingParity_;
    TFlowControl pendingFlow_;
};

// Shows the dialog modally for `port` and applies the choices on OK; gives whether it was OK.
bool EditComPort(TComPort& port, const std::string& sysfsRoot = kPortListRoot);

} // namespace tarvik
