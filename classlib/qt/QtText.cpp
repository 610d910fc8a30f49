#include "QtText.h"

#include "Cp1251.h"

namespace tarvik {

QString FromCp1251(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (unsigned char b : bytes)
        out += QChar(static_cast<char16_t>(protocol::Cp1251ToUnicode(b)));
    return out;
}

std::optional<std::string> ToCp1251(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (QChar c : text) {
        // A surrogate half is never in the table, so characters beyond the BMP are refused too.
        const auto b = protocol::UnicodeToCp1251(c.unicode());
        if (!b) return std::nullopt;
        out += static_cast<char>(*b);
    }
    return out;
}

} // namespace tarvik
