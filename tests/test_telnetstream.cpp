// The Telnet codec against bytes worked out from RFC 854 (commands, option
// negotiation), RFC 856/858 (BINARY 0, SGA 3), RFC 1143 (no answer to an
// answer) and RFC 2217 (COM-PORT-OPTION 44 = 0x2C).
#include "telnetstream.h"

#include <QTest>

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// All that a number of feed() calls give, joined.
struct Joined {
    QByteArray data;
    QByteArray answer;
    QList<QByteArray> options;

    void add(const TelnetStream::Fed& fed) {
        data += fed.data;
        answer += fed.answer;
        options += fed.comPortOption;
    }
};

} // namespace

class TestTelnetStream : public QObject {
    Q_OBJECT
private slots:
    void startBytes_data();
    void startBytes();
    void negotiation_data();
    void negotiation();
    void streamDecoding_data();
    void streamDecoding();
    void anySplitDecodesAlike();
    void repeatedRequestsAnsweredOnce();
    void escape_data();
    void escape();
    void comPortCommands_data();
    void comPortCommands();
};

// clang-format off
void TestTelnetStream::startBytes_data() {
    QTest::addColumn<bool>("client");
    QTest::addColumn<QByteArray>("bytes");
    // WILL BINARY, DO BINARY, WILL SGA, DO SGA; a client offers COM-PORT too.
    QTest::newRow("client") << true << hex("fffb00 fffd00 fffb03 fffd03 fffb2c");
    QTest::newRow("server") << false << hex("fffb00 fffd00 fffb03 fffd03");
}
// clang-format on

void TestTelnetStream::startBytes() {
    QFETCH(bool, client);
    QFETCH(QByteArray, bytes);
    TelnetStream stream(client ? TelnetStream::Role::Client : TelnetStream::Role::Server);
    QCOMPARE(stream.start(), bytes);
    QVERIFY(!stream.comPortAgreed()); // offered is not agreed
}

// clang-format off
void TestTelnetStream::negotiation_data() {
    QTest::addColumn<bool>("client");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("agreed");

    // The server agrees to what start() offered and asked: no answer to an answer.
    QTest::newRow("client: DO BINARY agrees to our WILL") << true << true << hex("fffd00") << hex("") << false;
    QTest::newRow("client: WILL SGA agrees to our DO") << true << true << hex("fffb03") << hex("") << false;
    QTest::newRow("client: DO COM-PORT agrees") << true << true << hex("fffd2c") << hex("") << true;
    QTest::newRow("client: DO COM-PORT twice") << true << true << hex("fffd2c fffd2c") << hex("") << true;
    // Requests the client did not make, for options it wants.
    QTest::newRow("client: DO BINARY unasked") << true << false << hex("fffd00") << hex("fffb00") << false;
    QTest::newRow("client: DO BINARY unasked, twice") << true << false << hex("fffd00 fffd00") << hex("fffb00") << false;
    QTest::newRow("client: WILL SGA unasked") << true << false << hex("fffb03") << hex("fffd03") << false;
    QTest::newRow("client: WILL SGA unasked, twice") << true << false << hex("fffb03 fffb03") << hex("fffd03") << false;
    QTest::newRow("client: DO COM-PORT unasked") << true << false << hex("fffd2c") << hex("fffb2c") << true;
    // Options it does not want: ECHO (1), TERMINAL-TYPE (24 = 0x18), and
    // COM-PORT performed by the server, which is the client's to perform.
    QTest::newRow("client: DO ECHO refused") << true << true << hex("fffd01") << hex("fffc01") << false;
    QTest::newRow("client: WILL ECHO refused") << true << true << hex("fffb01") << hex("fffe01") << false;
    QTest::newRow("client: DO TERMINAL-TYPE refused") << true << true << hex("fffd18") << hex("fffc18") << false;
    QTest::newRow("client: WILL COM-PORT refused") << true << true << hex("fffb2c") << hex("fffe2c") << false;
    // A refusal is given once: a request repeated without a change of state gets no answer,
    // so a peer flooding requests gets no flood back.
    QTest::newRow("client: DO ECHO three times") << true << true << hex("fffd01 fffd01 fffd01") << hex("fffc01") << false;
    QTest::newRow("client: WILL ECHO, DO ECHO, both twice") << true << true << hex("fffb01 fffd01 fffb01 fffd01") << hex("fffe01 fffc01") << false;
    QTest::newRow("client: WILL COM-PORT twice") << true << true << hex("fffb2c fffb2c") << hex("fffe2c") << false;
    QTest::newRow("client: DONT of what it does not do") << true << true << hex("fffe01") << hex("") << false;
    QTest::newRow("client: WONT of what it did not ask") << true << true << hex("fffc01") << hex("") << false;
    // The server refuses what start() offered or asked: a refusal is an answer.
    QTest::newRow("client: DONT BINARY refuses our WILL") << true << true << hex("fffe00") << hex("") << false;
    QTest::newRow("client: WONT SGA refuses our DO") << true << true << hex("fffc03") << hex("") << false;
    QTest::newRow("client: DONT COM-PORT refuses") << true << true << hex("fffe2c") << hex("") << false;
    QTest::newRow("client: refused, asked again") << true << true << hex("fffe00 fffd00") << hex("fffb00") << false;
    // Agreed first, then turned off: the change is acknowledged, once.
    QTest::newRow("client: DONT BINARY after agreeing") << true << true << hex("fffd00 fffe00") << hex("fffc00") << false;
    QTest::newRow("client: DONT BINARY after agreeing, twice") << true << true << hex("fffd00 fffe00 fffe00") << hex("fffc00") << false;
    QTest::newRow("client: WONT SGA after agreeing") << true << true << hex("fffb03 fffc03") << hex("fffe03") << false;
    QTest::newRow("client: COM-PORT agreed, then not") << true << true << hex("fffd2c fffe2c") << hex("fffc2c") << false;

    // The server asks the client for COM-PORT and never performs it.
    QTest::newRow("server: WILL COM-PORT") << false << true << hex("fffb2c") << hex("fffd2c") << true;
    QTest::newRow("server: WILL COM-PORT twice") << false << true << hex("fffb2c fffb2c") << hex("fffd2c") << true;
    QTest::newRow("server: WILL COM-PORT unstarted") << false << false << hex("fffb2c") << hex("fffd2c") << true;
    QTest::newRow("server: DO COM-PORT refused") << false << true << hex("fffd2c") << hex("fffc2c") << false;
    QTest::newRow("server: WONT COM-PORT after agreeing") << false << true << hex("fffb2c fffc2c") << hex("fffd2c fffe2c") << false;
    QTest::newRow("server: client agrees to BINARY") << false << true << hex("fffd00 fffb00") << hex("") << false;
    QTest::newRow("server: DO COM-PORT twice") << false << true << hex("fffd2c fffd2c") << hex("fffc2c") << false;
    // Turned on and off again: each change is answered.
    QTest::newRow("server: COM-PORT on, off, on") << false << false << hex("fffb2c fffc2c fffb2c") << hex("fffd2c fffe2c fffd2c") << true;
    QTest::newRow("server: WILL ECHO refused") << false << true << hex("fffb01") << hex("fffe01") << false;
}
// clang-format on

void TestTelnetStream::negotiation() {
    QFETCH(bool, client);
    QFETCH(bool, started);
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, answer);
    QFETCH(bool, agreed);
    TelnetStream stream(client ? TelnetStream::Role::Client : TelnetStream::Role::Server);
    if (started)
        stream.start();
    const TelnetStream::Fed fed = stream.feed(in);
    QCOMPARE(fed.answer.toHex(' '), answer.toHex(' '));
    QCOMPARE(stream.comPortAgreed(), agreed);
    QVERIFY(fed.data.isEmpty());
    QVERIFY(fed.comPortOption.isEmpty());
}

// clang-format off
void TestTelnetStream::streamDecoding_data() {
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QList<QByteArray>>("options");

    const QList<QByteArray> none;
    QTest::newRow("plain data") << hex("0103000000") << hex("0103000000") << hex("") << none;
    QTest::newRow("IAC IAC is one 0xFF") << hex("41ffff42") << hex("41ff42") << hex("") << none;
    QTest::newRow("IAC IAC IAC IAC") << hex("ffffffff") << hex("ffff") << hex("") << none;
    QTest::newRow("NOP carries nothing") << hex("41fff142") << hex("4142") << hex("") << none;
    QTest::newRow("request among data") << hex("41fffd0142") << hex("4142") << hex("fffc01") << none;
    // The server's acknowledgements: rate 9600, 8 data bits, no parity, 1 stop bit.
    QTest::newRow("rate 9600 acknowledged") << hex("fffa2c6500002580fff0") << hex("") << hex("")
        << QList<QByteArray>{hex("6500002580")};
    QTest::newRow("acknowledgements between data") << hex("41 fffa2c6608fff0 fffa2c6701fff0 fffa2c6801fff0 42")
        << hex("4142") << hex("") << QList<QByteArray>{hex("6608"), hex("6701"), hex("6801")};
    // 65280 bit/s is 00 00 FF 00: its 0xFF is doubled inside the subnegotiation.
    QTest::newRow("IAC IAC in a subnegotiation") << hex("fffa2c650000ffff00fff0") << hex("") << hex("")
        << QList<QByteArray>{hex("650000ff00")};
    QTest::newRow("other option's subnegotiation") << hex("fffa180141fff042") << hex("42") << hex("") << none;
    // A command cuts the subnegotiation short and is still obeyed; its option byte is no data.
    QTest::newRow("command inside a subnegotiation") << hex("fffa2c6500fffd0141") << hex("41") << hex("fffc01")
        << none;
}
// clang-format on

void TestTelnetStream::streamDecoding() {
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, answer);
    QFETCH(QList<QByteArray>, options);
    TelnetStream stream(TelnetStream::Role::Client);
    stream.start();
    const TelnetStream::Fed fed = stream.feed(in);
    QCOMPARE(fed.data.toHex(' '), data.toHex(' '));
    QCOMPARE(fed.answer.toHex(' '), answer.toHex(' '));
    QCOMPARE(fed.comPortOption, options);
}

void TestTelnetStream::anySplitDecodesAlike() {
    // Data, an escaped 0xFF, a request, and an acknowledgement with a doubled
    // 0xFF in it, cut at every place (and byte by byte): TCP may deliver
    // them in any pieces.
    const QByteArray in = hex("41ffff fffd18 42 fffa2c650000ffff00fff0 43");
    const QByteArray data = hex("41ff4243");
    const QByteArray answer = hex("fffc18");
    const QList<QByteArray> options{hex("650000ff00")};
    for (qsizetype cut = 0; cut <= in.size(); ++cut) {
        TelnetStream stream(TelnetStream::Role::Client);
        stream.start();
        Joined got;
        got.add(stream.feed(in.left(cut)));
        got.add(stream.feed(in.mid(cut)));
        QCOMPARE(got.data.toHex(' '), data.toHex(' '));
        QCOMPARE(got.answer.toHex(' '), answer.toHex(' '));
        QCOMPARE(got.options, options);
    }
    TelnetStream stream(TelnetStream::Role::Client);
    stream.start();
    Joined got;
    for (const char c : in)
        got.add(stream.feed(QByteArray(1, c)));
    QCOMPARE(got.data.toHex(' '), data.toHex(' '));
    QCOMPARE(got.answer.toHex(' '), answer.toHex(' '));
    QCOMPARE(got.options, options);
}

void TestTelnetStream::repeatedRequestsAnsweredOnce() {
    // A hostile server asking every option of both sides, over and over: the
    // first round gets at most one answer per request, the rest none, so
    // what this end sends back stays small however long the flood lasts.
    QByteArray round;
    for (int option = 0; option < 256; ++option) {
        for (const quint8 verb : {Telnet::DO, Telnet::WILL})
            round.append(char(Telnet::IAC)).append(char(verb)).append(char(option));
    }
    for (const auto role : {TelnetStream::Role::Client, TelnetStream::Role::Server}) {
        TelnetStream stream(role);
        stream.start();
        const TelnetStream::Fed first = stream.feed(round);
        QVERIFY(first.answer.size() <= 2 * 256 * 3);
        QVERIFY(first.answer.size() > 0);
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(stream.feed(round).answer.toHex(' '), QByteArray());
    }
}

// clang-format off
void TestTelnetStream::escape_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("empty") << hex("") << hex("");
    QTest::newRow("no 0xFF") << hex("0103002800010402") << hex("0103002800010402");
    QTest::newRow("one 0xFF") << hex("ff") << hex("ffff");
    QTest::newRow("0xFF runs") << hex("01ffff02ff") << hex("01ffffffff02ffff");
    QTest::newRow("other commands' bytes stay") << hex("f0fafbfcfdfe") << hex("f0fafbfcfdfe");
}
// clang-format on

void TestTelnetStream::escape() {
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);
    QCOMPARE(TelnetStream::escape(data).toHex(' '), wire.toHex(' '));
    // And back: the client's reading of what it sent.
    TelnetStream stream(TelnetStream::Role::Client);
    QCOMPARE(stream.feed(wire).data.toHex(' '), data.toHex(' '));
}

// clang-format off
void TestTelnetStream::comPortCommands_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("wire");
    // SET-BAUDRATE is command 1 with the rate in four bytes, high byte first.
    QTest::newRow("rate 9600") << TelnetStream::setBaudRate(9600) << hex("fffa2c0100002580fff0");
    QTest::newRow("rate 115200") << TelnetStream::setBaudRate(115200) << hex("fffa2c010001c200fff0");
    QTest::newRow("rate 300") << TelnetStream::setBaudRate(300) << hex("fffa2c010000012cfff0");
    QTest::newRow("rate with a 0xFF byte") << TelnetStream::setBaudRate(65280) << hex("fffa2c010000ffff00fff0");
    QTest::newRow("8 data bits") << TelnetStream::comPortCommand(Telnet::SET_DATASIZE, hex("08")) << hex("fffa2c0208fff0");
    QTest::newRow("even parity") << TelnetStream::comPortCommand(Telnet::SET_PARITY, hex("03")) << hex("fffa2c0303fff0");
    QTest::newRow("2 stop bits") << TelnetStream::comPortCommand(Telnet::SET_STOPSIZE, hex("02")) << hex("fffa2c0402fff0");
    QTest::newRow("DTR on") << TelnetStream::comPortCommand(Telnet::SET_CONTROL, hex("08")) << hex("fffa2c0508fff0");
}
// clang-format on

void TestTelnetStream::comPortCommands() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, wire);
    QCOMPARE(bytes.toHex(' '), wire.toHex(' '));
}

QTEST_APPLESS_MAIN(TestTelnetStream)
#include "test_telnetstream.moc"
