// tarvik: reads and writes the one-character bus address of a sensor on a serial port.

#include "ComSetup.h"
#include "Forms.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    tarvik::TApplication application(argc, argv);
    tarvik::SetSetupDialog([](tarvik::TComPort& port) { tarvik::EditComPort(port); });
    try {
        application.Initialize();
        application.CreateForm(tarvik::Form1);
        application.Run();
    } catch (...) {
        // A window that could not be built: say why, and end normally.
        application.ShowException(std::current_exception());
    }
    return 0;
}
