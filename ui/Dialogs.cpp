#include "Dialogs.h"

#include "QtText.h"

#include <QApplication>
#include <QMessageBox>

namespace tarvik {

void ShowMessage(std::string_view message) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                    FromCp1251(message), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void Beep() {
    QApplication::beep();
}

} // namespace tarvik
