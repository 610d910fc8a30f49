#pragma once
// The main window: the technician opens the port, reads the sensor's address and writes a new
// one. The handlers hold all of the program's own logic; the window is written on the class
// library alone.

#include "ComPort.h"
#include "Forms.h"

#include <memory>
#include <string>

namespace tarvik {

class TForm1 : public TForm {
  public:
    TForm1();
    ~TForm1() override;

    TStatusBar* StatusBar1;
    TGroupBox* GroupBox1;
    TLabel* Label1;
    TLabel* lblAdr;
    TButton* btnGetAdr;
    TButton* btnSetAdr;
    TButton* btnOpen;
    std::unique_ptr<TComPort> ComPort;
    TEdit* txtAdr;
    TLabel* Label2;

    void FormCreate(TObject* Sender);
    void btnOpenClick(TObject* Sender);
    void ComPortRxChar(TObject* Sender, int Count);
    void ComPortLost(TObject* Sender);
    void btnGetAdrClick(TObject* Sender);
    void btnSetAdrClick(TObject* Sender);
};

extern TForm1* Form1;

// The reply assembler's state: empty at start, kept for the whole run.
extern std::string rxChar;
extern std::string rxBuffer;

} // namespace tarvik
