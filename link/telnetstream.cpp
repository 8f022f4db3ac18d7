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

quint64 bit(quint8 option) {
    return option < 64 ? quint64(1) << option : 0;
}

// COM-PORT subnegotiations are a few bytes (a signature some dozens); a peer
// that never ends one must not grow the buffer for ever.
constexpr qsizetype kMaxSubnegotiation = 1024;

} // namespace

QByteArray TelnetStream::start() {
    QByteArray bytes;
    for (const quint8 option : {BINARY, SGA}) {
        bytes += command(WILL, option) + command(DO, option);
        will_ |= bit(option);
        doo_ |= bit(option);
        willAsked_ |= bit(option);
        doAsked_ |= bit(option);
    }
    if (role_ == Role::Client) {
        bytes += command(WILL, COM_PORT);
        will_ |= bit(COM_PORT);
        willAsked_ |= bit(COM_PORT);
    }
    return bytes;
}

bool TelnetStream::wanted(quint8 option) const {
    // A client performs COM-PORT-OPTION; a server asks it of the client.
    return option == BINARY || option == SGA || option == COM_PORT;
}

void TelnetStream::negotiate(quint8 verb, quint8 option, QByteArray& answer) {
    // Answer only a change of state, so that two ends never loop (RFC 854),
    // and not the peer's answer to a request of ours, refusal included (RFC 1143).
    const quint64 b = bit(option);
    switch (verb) {
    case DO: // the peer asks this end to perform option
        if (wanted(option) && !(option == COM_PORT && role_ == Role::Server)) {
            if (!(will_ & b)) {
                will_ |= b;
                answer += command(WILL, option);
            }
            willAsked_ &= ~b;
            if (option == COM_PORT)
                comPortAgreed_ = true;
        } else {
            answer += command(WONT, option);
        }
        break;
    case DONT:
        if (will_ & b) {
            will_ &= ~b;
            if (!(willAsked_ & b))
                answer += command(WONT, option);
        }
        willAsked_ &= ~b;
        if (option == COM_PORT && role_ == Role::Client)
            comPortAgreed_ = false;
        break;
    case WILL: // the peer offers to perform option
        if (wanted(option) && !(option == COM_PORT && role_ == Role::Client)) {
            if (!(doo_ & b)) {
                doo_ |= b;
                answer += command(DO, option);
            }
            doAsked_ &= ~b;
            if (option == COM_PORT)
                comPortAgreed_ = true;
        } else {
            answer += command(DONT, option);
        }
        break;
    case WONT:
        if (doo_ & b) {
            doo_ &= ~b;
            if (!(doAsked_ & b))
                answer += command(DONT, option);
        }
        doAsked_ &= ~b;
        if (option == COM_PORT && role_ == Role::Server)
            comPortAgreed_ = false;
        break;
    default:
        break;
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
    bytes.append(char(cmd));
    bytes += escape(value);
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
