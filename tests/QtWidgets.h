#pragma once
// The widgets behind the class library's controls, for the suites that drive and read the
// windows as a user would.

#include "Forms.h"
#include "QtNative.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tarvik::testkit {

inline QWidget* Q(const TControl* c) {
    return WidgetOf(c);
}
inline QWidget* Q(const TForm* c) {
    return WidgetOf(c);
}
inline QPushButton* Q(const TButton* c) {
    return WidgetOf<QPushButton>(c);
}
inline QLineEdit* Q(const TEdit* c) {
    return WidgetOf<QLineEdit>(c);
}
inline QLabel* Q(const TLabel* c) {
    return WidgetOf<QLabel>(c);
}
inline QComboBox* Q(const TComboBox* c) {
    return WidgetOf<QComboBox>(c);
}
inline QGroupBox* Q(const TGroupBox* c) {
    return WidgetOf<QGroupBox>(c);
}

} // namespace tarvik::testkit
