/*
 * Converts both ways through UTF-16, the form QString holds, leaving the byte mapping to the text
 * functions.
 */
#include "QtText.h"

#include "Cp1251.h"

namespace tarvik {

QString FromCp1251(std::string_view bytes) {
    return QString::fromStdU16String(text::Cp1251ToUtf16(bytes));
}

std::optional<std::string> ToCp1251(const QString& shown) {
    // The view borrows the string's own buffer; size() counts UTF-16 units, so a surrogate pair
    // counts as two.
    return text::Utf16ToCp1251(std::u16string_view(reinterpret_cast<const char16_t*>(shown.utf16()),
                                                   static_cast<std::size_t>(shown.size())));
}

} // namespace tarvik
