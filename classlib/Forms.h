#pragma once
// Forms and the application object of the class library. A form is a top-level window holding
// controls; the application object starts the program, owns the main form, runs the message
// loop and shows every failure that leaves a handler in its error box. The platform's folder
// implements them; the rules that are the same everywhere are in Forms.cpp.

#include "Controls.h"

#include <exception>
#include <string>
#include <string_view>

namespace tarvik {

enum TFormBorderStyle {
    bsSingle, // fixed single border, title bar, system menu, minimise box (maximise disabled)
    bsDialog, // fixed dialog border, title bar with a close box only
};

class TForm : public TControl {
  public:
    TForm(TFormBorderStyle border, int clientWidth, int clientHeight);

    std::string Caption() const;
    void SetCaption(std::string_view caption);
    // The outer top-left corner on the screen.
    void SetPosition(int left, int top);
    void CenterOnScreen();
    void SetColor(TColor color);

    void Show();
    // Shows the form modal over the application's other windows and returns when ModalResult is
    // set (a button with a ModalResult sets it) or the form is closed (mrCancel).
    TModalResult ShowModal();
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult result);

    // Runs the OnCreate event once the form is complete: a failure goes to the error box and
    // the form is created all the same.
    void DoCreate();
    TNotifyEvent OnCreate;

  private:
    TModalResult modalResult_ = mrNone;
};

// The error box: the message (Windows-1251) as plain text, the application's title as caption,
// the stop icon and one plain "OK" that Enter and Esc press too, modal over the application; and
// the information dialog: the same without an icon. Both return when the user has closed them.
void ShowErrorBox(std::string_view message);
void ShowMessage(std::string_view message);
// The click of the buttons: 1000 Hz for 100 ms where the system can (Windows' Beep, which
// returns when it has sounded), the desktop's bell elsewhere.
void Beep();

// The title from the executable's file name (UTF-8): cut at the first full stop, every character
// but the first in lower case ("Tarvik.Bin.exe" gives "Tarvik").
std::string TitleFromExecutable(std::string_view path);
// The error box's text: a full stop is added when the text is not empty and its last byte is
// above "." (Windows-1251 bytes).
std::string ErrorBoxText(std::string_view message);

class TApplication {
  public:
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize() {}
    // Builds the main form; `reference` holds it before its OnCreate runs.
    template <class T> void CreateForm(T*& reference) {
        reference = nullptr;
        reference = new T();
        reference->DoCreate();
        mainForm_ = reference;
    }
    // Shows the main form and runs the message loop until it is closed.
    void Run();
    // The error box for a failure; a silent EAbort shows nothing.
    void ShowException(std::exception_ptr failure);
    const std::string& Title() const { return title_; }

  private:
    std::string title_;
    TForm* mainForm_ = nullptr;
    struct Platform;
    std::unique_ptr<Platform> platform_;
};

extern TApplication* Application;

} // namespace tarvik
