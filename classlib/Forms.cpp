// The parts of the forms and the application object that are the same on every platform.

#include "Forms.h"

#include "Unicode.h"

namespace tarvik {

TApplication* Application = nullptr;

void TForm::DoCreate() {
    Guarded([this] {
        if (OnCreate) OnCreate(this);
    });
}

namespace {
// Lower case for the letters a title can hold: Latin, Latin-1 and Cyrillic.
char32_t Lower(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

} // namespace

std::string TitleFromExecutable(std::string_view path) {
    std::string_view name = path.substr(
        path.find_last_of("/\\") == std::string_view::npos ? 0 : path.find_last_of("/\\") + 1);
    name = name.substr(0, name.find('.'));
    std::string title;
    bool first = true;
    for (std::size_t i = 0; i < name.size();) {
        // A byte that starts no valid sequence stands for itself.
        if (const auto c = text::NextUtf8(name, i))
            text::AppendUtf8(title, first ? *c : Lower(*c));
        else
            title += name[i++];
        first = false;
    }
    return title;
}

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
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
    ShowErrorBox(ErrorBoxText(message));
}

} // namespace tarvik
