#pragma once
// The application object: the title and icon, creating the one main window, the message loop,
// and the error box in which every failure that leaves a handler is shown.

#include <QIcon>
#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

class QApplication;

namespace tarvik {

// The title from the executable's file name: cut at the first full stop, every character but
// the first in lower case ("Tarvik.Bin.exe" -> "Tarvik").
QString TitleFromExecutable(const QString& path);
// The error box's text: a full stop is added when the text is not empty and its last byte is
// above "." (Windows-1251 bytes).
std::string ErrorBoxText(std::string_view message);

class TApplication {
  public:
    TApplication(int& argc, char** argv);
    ~TApplication();

    void Initialize() {}
    // Builds the window, then runs its OnCreate, whose failure is shown and passed over.
    template <class T> void CreateForm(T*& reference) {
        reference = nullptr;
        reference = new T(nullptr);
        reference->setWindowIcon(Icon());
        reference->DoCreate();
        mainWindow_ = reference;
    }
    // Shows the main window and runs the message loop until it closes.
    void Run();
    void ShowException(std::exception_ptr failure);

    QString Title() const;

  private:
    static QIcon Icon();
    std::unique_ptr<QApplication> qt_;
    QWidget* mainWindow_ = nullptr;
};

extern TApplication* Application;

} // namespace tarvik
