/*
 * Turns SIGINT and SIGTERM into a flag for polling and a Qt signal for event loops. The handler
 * sets signalled and puts a byte in wakePipe; the notifier then drains the pipe in the event loop
 * and emits interrupted(). The destructor restores the previous handlers.
 */
#include "interruption.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t signalled = 0;
int wakePipe[2] = {-1, -1};

// Runs in signal context, where Qt must not be called; write is async-signal-safe.
void onSignal(int) {
    signalled = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1);
}

} // namespace

struct Interruption::Platform {
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
    QSocketNotifier* notifier = nullptr;
};

Interruption::Interruption(QObject* parent) : QObject(parent), platform_(new Platform) {
    signalled = 0;
    // Without a pipe, requested() still works, but interrupted() is not emitted.
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: a write to the port or a file is finished, not cut.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &platform_->oldInt);
    sigaction(SIGTERM, &action, &platform_->oldTerm);
    if (wakePipe[0] >= 0) {
        platform_->notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
        connect(platform_->notifier, &QSocketNotifier::activated, this, [this] {
            char scrap[16];
            while (::read(wakePipe[0], scrap, sizeof scrap) > 0) {
            }
            emit interrupted();
        });
    }
}

Interruption::~Interruption() {
    sigaction(SIGINT, &platform_->oldInt, nullptr);
    sigaction(SIGTERM, &platform_->oldTerm, nullptr);
    delete platform_;
}

bool Interruption::requested() const {
    return signalled != 0;
}
