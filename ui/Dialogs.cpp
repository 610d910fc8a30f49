/*
 * Forwards messages to an iconless box and beeps through the application.
 */
#include "Dialogs.h"

#include "Boxes.h"

#include <QApplication>

namespace tarvik {

void ShowMessage(std::string_view message) {
    ShowBox(BoxIcon::None, message);
}

void Beep() {
    QApplication::beep();
}

} // namespace tarvik
