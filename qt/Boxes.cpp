#include "Boxes.h"

#include "QtText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tarvik {

void ShowBox(BoxIcon icon, std::string_view message) {
    QMessageBox box(icon == BoxIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QApplication::applicationName(), FromCp1251(message), QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    // Not a standard button: those carry the platform theme's icons on some desktops.
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace tarvik
