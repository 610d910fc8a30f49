#include "Exceptions.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace tarvik::testkit {

bool PumpUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

std::vector<std::string> CaughtFailures::messages;

namespace {
ExceptionHandler g_previous = nullptr;
void Record(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        CaughtFailures::messages.push_back(e.what());
    }
}
} // namespace

CaughtFailures::CaughtFailures() {
    messages.clear();
    g_previous = SetExceptionHandler(Record);
}

CaughtFailures::~CaughtFailures() {
    SetExceptionHandler(g_previous);
}

} // namespace tarvik::testkit
