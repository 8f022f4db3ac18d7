#include "telnetstream.h"

using namespace Telnet;

namespace {

QByteArray command(quint8 verb, quint8 option) {
    QByteArray bytes;
    bytes.append(char(IAC));
    bytes.append(char(verb));
    bytes.append(char(option));
    return bytes;
}

// COM-PORT subnegotiations are a few bytes (a signature some dozens); a peer
// that never ends one must not grow the buffer for ever.
constexpr qsizetype kMaxSubnegotiation = 1024;

} // namespace

QByteArray TelnetStream::start() {
    QByteArray bytes;
    for (const quint8 option : {BINARY, SGA}) {
        bytes += command(WILL, option) + command(DO, option);
        us_.state[option] = Q::WantYes;
        him_.state[option] = Q::WantYes;
    }
    if (role_ == Role::Client) {
        bytes += command(WILL, COM_PORT);
        us_.state[COM_PORT] = Q::WantYes;
    }
    return bytes;
}

bool TelnetStream::comPortAgreed() const {
    // A client performs COM-PORT-OPTION; a server asks it of the client.
    return (role_ == Role::Client ? us_ : him_).state[COM_PORT] == Q::Yes;
}

bool TelnetStream::agrees(bool us, quint8 option) const {
    if (option == BINARY || option == SGA)
        return true;
    return option == COM_PORT && us == (role_ == Role::Client);
}

void TelnetStream::negotiate(quint8 verb, quint8 option, QByteArray& answer) {
    // RFC 1143's Q method: answer a request only when it changes the state,
    // never the peer's answer to a request of ours (refusal included), and
    // so never loop with the peer. A request this end refuses is refused
    // once: a peer repeating it is answered with silence, so that a peer
    // flooding requests gets no flood back.
    const bool us = verb == DO || verb == DONT;
    const bool enable = verb == DO || verb == WILL;
    Side& side = us ? us_ : him_;
    Q& q = side.state[option];
    const quint8 yes = us ? WILL : DO;
    const quint8 no = us ? WONT : DONT;
    if (enable) {
        switch (q) {
        case Q::No:
            if (agrees(us, option)) {
                q = Q::Yes;
                answer += command(yes, option);
            } else if (!side.refused[option]) {
                side.refused[option] = true;
                answer += command(no, option);
            }
            break;
        case Q::Yes:
            break;
        case Q::WantNo: // our DONT/WONT answered by DO/WILL: the peer is at fault
            q = Q::No;
            break;
        case Q::WantYes:
            q = Q::Yes;
            break;
        }
    } else {
        switch (q) {
        case Q::No:
            break;
        case Q::Yes:
            q = Q::No;
            answer += command(no, option);
            break;
        case Q::WantNo:
        case Q::WantYes: // the peer refuses what we asked
            q = Q::No;
            break;
        }
    }
}

void TelnetStream::afterIac(quint8 b) {
    if (b == WILL || b == WONT || b == DO || b == DONT) {
        command_ = b;
        state_ = State::Option;
    } else if (b == SB) {
        sub_.clear();
        state_ = State::Sub;
    } else {
        state_ = State::Data; // NOP, GA, BRK and the like carry nothing here
    }
}

TelnetStream::Fed TelnetStream::feed(const QByteArray& bytes) {
    Fed fed;
    for (const char c : bytes) {
        const quint8 b = quint8(c);
        switch (state_) {
        case State::Data:
            if (b == IAC)
                state_ = State::Iac;
            else
                fed.data.append(c);
            break;
        case State::Iac:
            if (b == IAC) {
                fed.data.append(c); // an escaped 0xFF
                state_ = State::Data;
            } else {
                afterIac(b);
            }
            break;
        case State::Option:
            negotiate(command_, b, fed.answer);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == IAC)
                state_ = State::SubIac;
            else if (sub_.size() < kMaxSubnegotiation)
                sub_.append(c);
            break;
        case State::SubIac:
            if (b == IAC) {
                if (sub_.size() < kMaxSubnegotiation)
                    sub_.append(c);
                state_ = State::Sub;
            } else if (b == SE) {
                if (!sub_.isEmpty() && quint8(sub_[0]) == COM_PORT)
                    fed.comPortOption.append(sub_.mid(1));
                state_ = State::Data;
            } else {
                // A command inside a subnegotiation ends it unfinished, and
                // is still a command: its option byte is no data.
                afterIac(b);
            }
            break;
        }
    }
    return fed;
}

QByteArray TelnetStream::escape(const QByteArray& data) {
    QByteArray out;
    out.reserve(data.size());
    for (const char c : data) {
        out.append(c);
        if (quint8(c) == IAC)
            out.append(c);
    }
    return out;
}

QByteArray TelnetStream::comPortCommand(quint8 cmd, const QByteArray& value) {
    QByteArray bytes;
    bytes.append(char(IAC));
    bytes.append(char(SB));
    bytes.append(char(COM_PORT));
    // Every byte inside a subnegotiation is escaped, the command's too.
    bytes += escape(char(cmd) + value);
    bytes.append(char(IAC));
    bytes.append(char(SE));
    return bytes;
}

QByteArray TelnetStream::setBaudRate(quint32 rate) {
    QByteArray value;
    for (const int shift : {24, 16, 8, 0})
        value.append(char((rate >> shift) & 0xFF));
    return comPortCommand(SET_BAUDRATE, value);
}
