// The turn between RTU frames and Modbus TCP at a gateway port: what each
// frame written sends, and what each of the gateway's answers reads as, over
// a scripted connection.
#include "modbustcpline.h"
#include "portlayer.h"

#include <QTest>

#include <memory>

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// The connection to the gateway: what was sent, and what each read delivers.
class ScriptedTcp final : public NetworkLine {
public:
    QList<QByteArray> sent;
    QList<QByteArray> incoming; // each read takes the front chunk
    bool gone = false;          // once incoming is empty

    int open() override { return PortOk; }
    QString openErrorText() const override { return {}; }
    int setLine(qint32, QSerialPort::DataBits, QSerialPort::Parity,
                QSerialPort::StopBits) override {
        return PortOk;
    }
    int setFlowControl(QSerialPort::FlowControl) override { return PortOk; }
    int setDtr(bool) override { return PortOk; }
    int setRts(bool) override { return PortOk; }
    qint32 baudRate() const override { return 0; }
    int write(const char* buf, int len, qint32) override {
        sent.append(QByteArray(buf, len));
        return len;
    }
    int read(char* buf, int len) override {
        if (incoming.isEmpty())
            return gone ? PortGone : 0;
        const QByteArray chunk = incoming.takeFirst();
        Q_ASSERT(chunk.size() <= len);
        memcpy(buf, chunk.constData(), size_t(chunk.size()));
        return int(chunk.size());
    }
    void setArrival(std::function<void()>) override {}
};

struct Gateway {
    Gateway() {
        auto owned = std::make_unique<ScriptedTcp>();
        tcp = owned.get();
        line = std::make_unique<ModbusTcpLine>(std::move(owned), "10.0.0.9:502");
    }
    int write(const QByteArray& rtu) { return line->write(rtu.constData(), int(rtu.size()), 100); }
    // Everything the line reads until it has nothing more.
    QByteArray readAll() {
        QByteArray all;
        char buf[64]; // smaller than a reply: it is read in pieces
        int n = 0;
        while ((n = line->read(buf, int(sizeof buf))) > 0)
            all.append(buf, n);
        lastRead = n;
        return all;
    }
    ScriptedTcp* tcp;
    std::unique_ptr<ModbusTcpLine> line;
    int lastRead = 0;
};

const QByteArray kRead = hex("01 03 0028 0008 C404");
// The reply to kRead in transaction 1, and the RTU frame it stands for.
const QByteArray kReplyPdu = hex("031000FD00F8010500EF00FA00E3011200F5");
const QByteArray kReplyMbap = hex("000100000013 01") + kReplyPdu;
const QByteArray kReplyRtu = hex("01") + kReplyPdu + hex("1CFD");

} // namespace

class TestModbusTcpLine : public QObject {
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void transactionsFollowEachOther();
    void replies_data();
    void replies();
    void lostConnectionAfterTheReply();
};

void TestModbusTcpLine::requests_data() {
    QTest::addColumn<QByteArray>("rtu");
    QTest::addColumn<QByteArray>("mbap"); // empty: nothing sent
    QTest::newRow("read at station 1") << kRead << hex("000100000006 01 030028 0008");
    QTest::newRow("write at station 3")
        << hex("030601F5000FD9E2") << hex("000100000006 03 0601F5000F");
    QTest::newRow("write of many at 247")
        << hex("F71001F40002 04000FFFFB DD73") << hex("00010000000B F7 1001F40002 04000FFFFB");
    QTest::newRow("station 0 is unit 0")
        << hex("00 03 0000 0005 8418") << hex("000100000006 00 0300000005");
    QTest::newRow("wrong CRC") << hex("01 03 0028 0008 C405") << QByteArray();
    QTest::newRow("no function code") << hex("01 C07E") << QByteArray();
}

void TestModbusTcpLine::requests() {
    QFETCH(QByteArray, rtu);
    QFETCH(QByteArray, mbap);
    Gateway g;
    // Counted as written either way: the line takes what a module would not.
    QCOMPARE(g.write(rtu), int(rtu.size()));
    QCOMPARE(g.tcp->sent, mbap.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{mbap});
}

void TestModbusTcpLine::transactionsFollowEachOther() {
    Gateway g;
    for (int i = 0; i < 3; ++i)
        g.write(kRead);
    g.write(hex("01 03 0028 0008 C405")); // not sent, takes no id
    g.write(kRead);
    QStringList ids;
    for (const QByteArray& request : std::as_const(g.tcp->sent))
        ids << request.left(2).toHex();
    QCOMPARE(ids, QStringList({"0001", "0002", "0003", "0004"}));
    QCOMPARE(g.line->lastTransaction(), 4);
}

void TestModbusTcpLine::replies_data() {
    QTest::addColumn<QList<QByteArray>>("chunks"); // as the gateway's bytes come
    QTest::addColumn<QByteArray>("rtu");           // what the line reads
    QTest::addColumn<QString>("note");             // what the gateway's log says, if anything
    QTest::newRow("a whole reply") << QList<QByteArray>{kReplyMbap} << kReplyRtu << QString();
    QTest::newRow("in pieces, the header cut")
        << QList<QByteArray>{kReplyMbap.left(3), kReplyMbap.mid(3, 6), kReplyMbap.mid(9)}
        << kReplyRtu << QString();
    QTest::newRow("a late reply first, in the same piece")
        << QList<QByteArray>{hex("000000000005 01 03020064") + kReplyMbap} << kReplyRtu
        << QString();
    QTest::newRow("another transaction only")
        << QList<QByteArray>{hex("000200000013 01") + kReplyPdu} << QByteArray() << QString();
    QTest::newRow("the module's own exception")
        << QList<QByteArray>{hex("000100000003 01 8302")} << hex("018302C0F1") << QString();
    QTest::newRow("the unit is the reply's station")
        << QList<QByteArray>{hex("000100000005 03 03020064")} << hex("0303020064C06F") << QString();
    QTest::newRow("gateway: no path")
        << QList<QByteArray>{hex("000100000003 01 830A")} << QByteArray()
        << QString("the gateway at 10.0.0.9:502 says station 1 cannot be reached (exception "
                   "0x0A: gateway path unavailable)");
    QTest::newRow("gateway: no response, then a late reply")
        << QList<QByteArray>{hex("000100000003 01 830B"), hex("000000000005 01 03020064")}
        << QByteArray()
        << QString("the gateway at 10.0.0.9:502 says station 1 did not respond (exception 0x0B: "
                   "gateway target device failed to respond)");
    QTest::newRow("not Modbus TCP")
        << QList<QByteArray>{hex("000100010006 01 0300280008")} << QByteArray()
        << QString("the gateway at 10.0.0.9:502 sent bytes that are no Modbus TCP frame; dropped");
}

void TestModbusTcpLine::replies() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, rtu);
    QFETCH(QString, note);
    Gateway g;
    QCOMPARE(g.write(kRead), int(kRead.size()));
    if (!note.isEmpty())
        QTest::ignoreMessage(QtInfoMsg, qPrintable(note));
    QByteArray got;
    for (const QByteArray& chunk : std::as_const(chunks)) {
        g.tcp->incoming.append(chunk);
        got += g.readAll();
    }
    QCOMPARE(got.toHex(' '), rtu.toHex(' '));
    QCOMPARE(g.lastRead, 0);
}

void TestModbusTcpLine::lostConnectionAfterTheReply() {
    // The reply that came before the connection broke is read first; then
    // the port is gone, as a device server's is.
    Gateway g;
    g.write(kRead);
    g.tcp->incoming = {kReplyMbap};
    g.tcp->gone = true;
    QCOMPARE(g.readAll(), kReplyRtu);
    QCOMPARE(g.lastRead, int(PortGone));
}

QTEST_GUILESS_MAIN(TestModbusTcpLine)
#include "test_modbustcpline.moc"
