#include "linelease.h"

#include "requestengine.h"

#include <QPointer>

LineLease::LineLease(RequestEngine& engine, std::function<QString()> name, QObject* parent)
    : QObject(parent), engine_(engine), name_(std::move(name)) {}

LineLease::~LineLease() {
    if (held_)
        engine_.ReturnLine();
}

bool LineLease::borrow(std::function<void()> start, Refusal refusal) {
    const QString why = held_ ? QString() : engine_.LineRefusal();
    if (held_ || !why.isEmpty()) {
        if (refusal == Refusal::Told && !why.isEmpty())
            engine_.Refuse(why);
        return false;
    }
    // Held from here: the engine may lend the line at once, and whatever
    // start does (an exchange that fails before it begins) may release it.
    held_ = true;
    const quint64 ticket = ++ticket_;
    emit heldChanged(true);
    QPointer<LineLease> self(this);
    const bool asked = engine_.LendLineToDialog(name_(), [self, ticket, start = std::move(start)] {
        if (self && self->held_ && self->ticket_ == ticket)
            start();
    });
    if (!asked) {
        // Not lent after all; the engine has nothing of ours to give back.
        held_ = false;
        emit heldChanged(false);
        if (const QString now = engine_.LineRefusal(); refusal == Refusal::Told && !now.isEmpty())
            engine_.Refuse(now);
        return false;
    }
    return true;
}

void LineLease::release() {
    if (!held_)
        return;
    held_ = false;
    engine_.ReturnLine();
    emit heldChanged(false);
}
