/*
 * Waits on Qt's event loop for tests and answers modal dialogs that would otherwise block them.
 * One pump runs events until a condition holds, the other for a fixed time. The answerer polls
 * with a timer, which keeps firing inside a dialog's nested loop.
 */
#include "Exceptions.h"
#include "Forms.h"
#include "QtNative.h"
#include "TestKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

namespace tarvik::testkit {

bool PumpUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so one already true succeeds even with ms 0.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
        // Outside a running event loop, processEvents leaves deleteLater objects alone, so they
        // are deleted here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace tarvik::testkit

namespace tarvik::testkit {

struct ModalAnswerer::Impl {
    QTimer timer;
};

ModalAnswerer::ModalAnswerer(std::function<void()> whileOpen, std::function<void(QWidget*)> answer)
    : impl_(new Impl) {
    QObject::connect(&impl_->timer, &QTimer::timeout, [this, whileOpen, answer] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible()) return;
        // Counts ticks, not distinct dialogs: one that stays open for three ticks adds three.
        ++dialogs;
        if (whileOpen) whileOpen();
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            texts.push_back(box->text().toStdString());
            captions.push_back(box->windowTitle().toStdString());
            icons.push_back(box->icon());
            for (QAbstractButton* b : box->buttons())
                buttonsWithIcons += !b->icon().isNull();
            box->accept();
        } else if (answer) {
            answer(dialog);
        } else if (TForm* form = FormOf(dialog)) {
            form->SetModalResult(mrOk);
        }
    });
    impl_->timer.start(10);
}

// Deleting the timer drops its connection, so the lambda can't outlive the this it captured.
ModalAnswerer::~ModalAnswerer() {
    delete impl_;
}

} // namespace tarvik::testkit
