// The application object, the boxes and the click on Qt.

#include "Cp1251.h"
#include "Forms.h"
#include "LoopWatch.h"
#include "QtNative.h"
#include "QtText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

namespace tarvik {

namespace {
#include "MAINICON.xpm"

// Failures that leave a handler arrive here, on the user-interface thread.
void ToErrorBox(std::exception_ptr failure) {
    if (Application) Application->ShowException(failure);
}

QString TitleText() {
    return Application ? FromCp1251(Application->Title()) : QApplication::applicationName();
}

void ShowBox(QMessageBox::Icon icon, std::string_view message) {
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    QMessageBox box(icon, TitleText(), FromCp1251(message), QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    // Not a standard button: those carry the platform theme's icons on some desktops.
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
} // namespace

void ShowErrorBox(std::string_view message) {
    ShowBox(QMessageBox::Critical, message);
}

void ShowMessage(std::string_view message) {
    ShowBox(QMessageBox::NoIcon, message);
}

void Beep() {
    QApplication::beep();
}

struct TApplication::Platform {
    QApplication qt;
    Platform(int& argc, char** argv) : qt(argc, argv) {}
};

TApplication::TApplication(int& argc, char** argv)
    : platform_(std::make_unique<Platform>(argc, argv)) {
    const QString path = QCoreApplication::applicationFilePath();
    title_ =
        text::Utf8ToCp1251(TitleFromExecutable(path.toStdString())).value_or(std::string("tarvik"));
    // The name only: a display name would be appended to every window's title on X11.
    QApplication::setApplicationName(FromCp1251(title_));
    QApplication::setWindowIcon(QIcon(QPixmap(MAINICON)));
    // The desktop's taskbar shows the title, as the application's own window would.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvik"));
    InstallQtLayer();
    Application = this;
    SetExceptionHandler(ToErrorBox);
}

TApplication::~TApplication() {
    SetExceptionHandler(nullptr);
    // The window goes before Qt does; it closes the port on its way.
    delete mainForm_;
    Application = nullptr;
}

void TApplication::Run() {
    if (mainForm_) {
        mainForm_->Show();
        QApplication::exec();
    }
}

} // namespace tarvik
