#include "Application.h"

#include "Boxes.h"
#include "Exceptions.h"
#include "LineWatch.h"

#include <QApplication>
#include <QFileInfo>
#include <QPixmap>

namespace tarvik {

#include "MAINICON.xpm"

TApplication* Application = nullptr;

namespace {
// Failures that leave a handler arrive here, on the user-interface thread.
void ToErrorBox(std::exception_ptr failure) {
    if (Application) Application->ShowException(failure);
}
} // namespace

QString TitleFromExecutable(const QString& path) {
    QString name = QFileInfo(path).fileName();
    name = name.left(name.indexOf(QLatin1Char('.')) < 0 ? name.size()
                                                        : name.indexOf(QLatin1Char('.')));
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

TApplication::TApplication(int& argc, char** argv)
    : qt_(std::make_unique<QApplication>(argc, argv)) {
    const QString title = TitleFromExecutable(QCoreApplication::applicationFilePath());
    // The name only: a display name would be appended to every window's title on X11.
    QApplication::setApplicationName(title);
    QApplication::setWindowIcon(Icon());
    // The desktop's taskbar shows the title, as the application's own window would.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvik"));
    InstallQtLayer();
    Application = this;
    SetExceptionHandler(ToErrorBox);
}

TApplication::~TApplication() {
    SetExceptionHandler(nullptr);
    // The window goes before Qt does; it closes the port on its way.
    delete mainWindow_;
    Application = nullptr;
}

QString TApplication::Title() const {
    return QApplication::applicationName();
}

QIcon TApplication::Icon() {
    return QIcon(QPixmap(MAINICON));
}

void TApplication::Run() {
    if (mainWindow_) {
        mainWindow_->show();
        QApplication::exec();
    }
}

void TApplication::ShowException(std::exception_ptr failure) {
    std::string message;
    try {
        std::rethrow_exception(failure);
    } catch (const EAbort&) {
        return;
    } catch (const Exception& e) {
        message = e.Message();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    ShowBox(BoxIcon::Stop, ErrorBoxText(message));
}

} // namespace tarvik
