#pragma once
// The main window: the technician opens the port, reads the sensor's address and writes a new
// one. The handlers hold all of the program's own logic.

#include "ComPort.h"
#include "Controls.h"

#include <QWidget>

#include <memory>
#include <string>

namespace tarvik {

class TForm1 : public QWidget, public TObject {
  public:
    explicit TForm1(QWidget* owner = nullptr);
    ~TForm1() override;

    // Runs the OnCreate event once the window is complete: FormCreate, with a failure shown
    // in the error box and the window created all the same.
    void DoCreate();

    // The caption as the handlers set it: Windows-1251 bytes, shown as Unicode.
    void SetCaption(const std::string& caption);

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
    void btnGetAdrClick(TObject* Sender);
    void btnSetAdrClick(TObject* Sender);
};

extern TForm1* Form1;

// The reply assembler's state: empty at start, kept for the whole run.
extern std::string rxChar;
extern std::string rxBuffer;

} // namespace tarvik
