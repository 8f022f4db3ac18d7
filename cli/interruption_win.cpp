// Windows: Ctrl-C and Ctrl-Break on the console take the place of SIGINT,
// closing the console window (and logging off, shutting down) that of
// SIGTERM. The system calls the handler on a thread of its own.
#include "interruption.h"

#include <QMetaObject>

#include <atomic>
#include <mutex>

#include <windows.h>

namespace {

std::atomic<bool> signalled{false};

// The guard that receives the events, and the lock that keeps it from going
// while the handler's thread posts to it.
std::mutex receiverLock;
Interruption* receiver = nullptr;

// Set when the guard goes: the command has finished what it was writing.
HANDLE guardGone = nullptr;

BOOL WINAPI onControl(DWORD type) {
    {
        const std::lock_guard lock(receiverLock);
        if (!receiver)
            return FALSE; // the default: the program ends
        signalled = true;
        QMetaObject::invokeMethod(
            receiver, [r = receiver] { emit r->interrupted(); }, Qt::QueuedConnection);
    }
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT)
        return TRUE;
    // Closing: the process ends when this returns (or after about five
    // seconds), so wait a little for the write under way and the command's
    // account of what it changed.
    WaitForSingleObject(guardGone, 4000);
    return TRUE;
}

} // namespace

struct Interruption::Platform {};

Interruption::Interruption(QObject* parent) : QObject(parent) {
    signalled = false;
    if (!guardGone)
        guardGone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(guardGone);
    {
        const std::lock_guard lock(receiverLock);
        receiver = this;
    }
    SetConsoleCtrlHandler(onControl, TRUE);
}

Interruption::~Interruption() {
    SetConsoleCtrlHandler(onControl, FALSE);
    {
        const std::lock_guard lock(receiverLock);
        if (receiver == this)
            receiver = nullptr;
    }
    SetEvent(guardGone);
}

bool Interruption::requested() const {
    return signalled;
}
