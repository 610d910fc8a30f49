#pragma once
// What stands behind a control on Qt: its widget. The widget belongs to its parent widget as Qt
// has it; the guard tells a control whose widget went with its parent's.

#include "Controls.h"

#include <QPointer>
#include <QWidget>

namespace tarvik {

struct TNative {
    QPointer<QWidget> widget;
};

// The widget of a control (for this layer and for tests that drive the widgets as a user would);
// null for none.
inline QWidget* WidgetOf(const TControl* control) {
    return control && control->Native() ? control->Native()->widget.data() : nullptr;
}
template <class W> W* WidgetOf(const TControl* control) {
    return qobject_cast<W*>(WidgetOf(control));
}

// The form a widget belongs to, or null.
class TForm;
TForm* FormOf(const QWidget* widget);

} // namespace tarvik
