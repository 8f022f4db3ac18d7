// The Telnet side of a serial device server (RFC 854, RFC 2217): a byte
// stream in which 0xFF (IAC) starts a command, options are negotiated with
// WILL/WONT/DO/DONT, and RFC 2217's COM-PORT-OPTION carries a serial port's
// line settings in subnegotiations. Stateless about sockets: bytes in,
// data and answers out, so that both ends (the console's port layer and
// velkor-sim) can use it and tests can feed it byte tables.
#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <array>
#include <bitset>

namespace Telnet {
constexpr quint8 IAC = 255;
constexpr quint8 DONT = 254;
constexpr quint8 DO = 253;
constexpr quint8 WONT = 252;
constexpr quint8 WILL = 251;
constexpr quint8 SB = 250;
constexpr quint8 SE = 240;

constexpr quint8 BINARY = 0;    // 8-bit data both ways
constexpr quint8 SGA = 3;       // suppress go-ahead: full duplex
constexpr quint8 COM_PORT = 44; // RFC 2217

// COM-PORT-OPTION commands, client to server; the server answers each with
// the command plus kServerOffset and the value in force.
constexpr quint8 SET_BAUDRATE = 1;
constexpr quint8 SET_DATASIZE = 2;
constexpr quint8 SET_PARITY = 3;   // 1 none, 2 odd, 3 even, 4 mark, 5 space
constexpr quint8 SET_STOPSIZE = 4; // 1 one, 2 two, 3 one and a half
constexpr quint8 SET_CONTROL = 5;  // 1 no flow control, 8/9 DTR on/off, 11/12 RTS on/off
constexpr quint8 kServerOffset = 100;
} // namespace Telnet

class TelnetStream {
public:
    enum class Role { Client, Server };

    explicit TelnetStream(Role role) : role_(role) {}

    // What this end sends first: binary mode and no go-ahead both ways, and
    // for a client, its wish to use COM-PORT-OPTION.
    QByteArray start();

    struct Fed {
        QByteArray data;                 // the peer's data, unescaped
        QByteArray answer;               // negotiation answers to send back
        QList<QByteArray> comPortOption; // each COM-PORT subnegotiation: command, then value bytes
    };
    // Takes bytes from the peer; a command cut between two calls is completed by the next.
    Fed feed(const QByteArray& bytes);

    // Data for the wire: each 0xFF doubled.
    static QByteArray escape(const QByteArray& data);
    // IAC SB COM-PORT-OPTION command value IAC SE, value bytes escaped.
    static QByteArray comPortCommand(quint8 command, const QByteArray& value);
    static QByteArray setBaudRate(quint32 rate);

    // Whether the peer agreed to COM-PORT-OPTION (a server: the client asked for it).
    bool comPortAgreed() const;

private:
    // An option's state on one side, by RFC 1143's "Q method": enabled or
    // not, or asked for and not answered yet.
    enum class Q : quint8 { No, Yes, WantNo, WantYes };
    struct Side {
        std::array<Q, 256> state{};
        // Options of the peer's asking that this end refused: refused once,
        // a request repeated without a change of state gets no answer.
        std::bitset<256> refused;
    };

    // verb: DO or DONT for side us_ (this end performs the option), WILL or
    // WONT for side him_ (the peer performs it).
    void negotiate(quint8 verb, quint8 option, QByteArray& answer);
    // The byte after an IAC that does not escape a 0xFF.
    void afterIac(quint8 b);
    // Whether this end agrees that it (us) or the peer (!us) perform option.
    bool agrees(bool us, quint8 option) const;

    Role role_;
    enum class State { Data, Iac, Option, Sub, SubIac } state_ = State::Data;
    quint8 command_ = 0;
    QByteArray sub_;
    Side us_;  // options this end performs
    Side him_; // options the peer performs
};
