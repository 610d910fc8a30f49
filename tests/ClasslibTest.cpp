// The class library's rules that hold on every platform, without any window.
#include "Forms.h"

#include <gtest/gtest.h>

using namespace tarvik;

// The box itself is the platform's; these rules never show one.
void tarvik::ShowErrorBox(std::string_view) {}

TEST(ApplicationTitle, FromTheExecutableName) {
    struct Case {
        std::string path, title;
    } cases[] = {
        {"/usr/bin/tarvik", "tarvik"},
        {"C:/x/tarvik.exe", "tarvik"},
        {"C:\\x\\tarvik.exe", "tarvik"},
        {"/opt/TARVIK.Bin.exe", "Tarvik"},
        {"/a.b/Mixed.Case", "Mixed"},
        {"/x/T", "T"},
        {"/x/.hidden", ""},
        {"/x/ТАРВИК", "Тарвик"},
        {"/x/ÄÖ", "Äö"},
        // a byte that is no UTF-8 (an overlong "1" among them) stands for itself
        {"/x/A\xC0\xB1\xFF", "A\xC0\xB1\xFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TitleFromExecutable(c.path), c.title) << c.path;
}

TEST(ErrorBox, AddsAFullStopOnlyAfterBytesAboveIt) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"Port Not Open", "Port Not Open."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"Unable to open com port (Error: 2)", "Unable to open com port (Error: 2)"},
        {"a,", "a,"},
        {"a-", "a-"},
        {"a ", "a "},
        {"a:", "a:."},
        {"a?", "a?."},
        {"9", "9."},
        {"\xC4", "\xC4."}, // a Cyrillic letter
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(c.in), c.out) << c.in;
}
