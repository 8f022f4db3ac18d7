// A dialog's hold on the window's line. The window's engine lends the line
// to one borrower at a time, once the reply the window or the trend waits
// for is in or given up; the lease asks for it, runs the holder's start when
// it comes, and gives it back exactly once: when the holder is done, or when
// the holder goes away in the middle of an exchange.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class RequestEngine;

class LineLease : public QObject {
    Q_OBJECT
public:
    // Whether a refusal is shown to the operator (the engine's message box).
    enum class Refusal { Told, Silent };

    // name: how the holder is named while it has the line (the trend
    // window's status line), in the window's language at the time.
    LineLease(RequestEngine& engine, std::function<QString()> name, QObject* parent = nullptr);
    // Gives the line back, without heldChanged: the holder is going away.
    ~LineLease() override;
    LineLease(const LineLease&) = delete;
    LineLease& operator=(const LineLease&) = delete;

    // Asks for the line; start runs once the engine lends it, possibly
    // before borrow returns, and never after release. False, with nothing
    // asked and nothing changed, while a scan or another dialog has the line
    // or waits for it, and while this lease is held already.
    bool borrow(std::function<void()> start, Refusal refusal = Refusal::Told);
    // Gives the line back, or stops waiting for it; nothing when not held.
    void release();
    // The line is lent, or asked for and on its way.
    bool held() const { return held_; }

signals:
    // held() changed: on borrow before start can run, and on release.
    void heldChanged(bool held);

private:
    RequestEngine& engine_;
    std::function<QString()> name_;
    bool held_ = false;
    quint64 ticket_ = 0; // the borrow a grant belongs to: a late grant runs nothing
};
