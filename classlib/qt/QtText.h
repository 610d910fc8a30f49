#pragma once
// Between the program's Windows-1251 texts and the Unicode that Qt shows and reads.

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

QString FromCp1251(std::string_view bytes);
// nullopt: some character has no Windows-1251 byte. It is never replaced by "?".
std::optional<std::string> ToCp1251(const QString& text);

} // namespace tarvik
