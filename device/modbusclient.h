// A Modbus RTU master for one module at a time over the serial link: one
// request in flight, the reply taken as soon as its expected length is in,
// checked, and retried on silence or a damaged reply.
//
// Not libmodbus: it treats station 0 as a broadcast and waits for no reply,
// while the module answers reads at station 0 (with its own address in the
// reply), which searching for modules relies on.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

class cComm;
class LentTimer;
class TimeBase;

struct ModbusRequest {
    static constexpr quint8 kReadHolding = 0x03;
    static constexpr quint8 kWriteSingle = 0x06;
    static constexpr quint8 kWriteMultiple = 0x10;
    static constexpr int kMaxReadCount = 125;
    static constexpr int kMaxWriteCount = 123;

    quint8 station = 1;
    quint8 function = kReadHolding;
    quint16 address = 0;
    quint16 count = 1;     // registers read or written
    QList<quint16> values; // what a write carries

    static ModbusRequest read(quint8 station, quint16 address, quint16 count);
    static ModbusRequest writeOne(quint8 station, quint16 address, quint16 value);
    static ModbusRequest writeMany(quint8 station, quint16 address, const QList<quint16>& values);

    // The frame on the wire, CRC included.
    QByteArray frame() const;
    // Bytes of a normal reply: 5 + 2n for a read of n registers, 8 for a write.
    int replyLength() const;
};

struct ModbusResult {
    enum class Status {
        Ok,
        NotOpen,    // the port was not open: nothing went out
        NoReply,    // silence after every attempt
        BadReply,   // a reply came but was damaged or not this request's, every time
        Exception,  // the module refused the request (exceptionCode says why)
        PortLost,   // the device went away during the exchange
        SendFailed, // the request did not go out whole, every time
    };
    Status status = Status::NoReply;
    quint8 station = 0;       // the station that answered (the module's own at station 0)
    QList<quint16> registers; // the values a read returned
    quint8 exceptionCode = 0;
    QString message;  // why it failed, for people
    QByteArray reply; // the reply as checked, CRC included
    int attempts = 0;

    bool ok() const { return status == Status::Ok; }
    // "Ok", "NoReply" ...: the status's name, for logs and test output.
    static QString statusName(Status status);
};

class ModbusClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 1000;
    static constexpr int kDefaultRetries = 2;
    // An exception reply: station, function | 0x80, code, CRC.
    static constexpr int kExceptionLength = 5;

    // Whether the client lends poll to comm, or comm has it already (a
    // window that talks to the module by other means as well).
    enum class Lending { LendToComm, AlreadyLent };

    // Ticks on poll right after comm, so that each tick sees the bytes comm
    // has just read. The owner keeps the timer and may shorten its interval:
    // a reply is noticed one tick after its last byte. While no exchange
    // runs the client takes nothing from comm, so it can sit beside another
    // reader of the same connection.
    ModbusClient(cComm& comm, LentTimer& poll, TimeBase& time,
                 Lending lending = Lending::LendToComm, QObject* parent = nullptr);

    void setTimeout(int ms) { timeoutMs_ = ms; }
    int timeout() const { return timeoutMs_; }
    // Further attempts after the first, on silence or a damaged reply.
    void setRetries(int n) { retries_ = n; }
    int retries() const { return retries_; }

    bool busy() const { return busy_; }
    // The clock the client times its exchanges by.
    TimeBase& timeBase() const { return time_; }

    // Starts an exchange; finished follows once, possibly before start
    // returns (a closed port). Ignored while another exchange runs.
    void start(const ModbusRequest& request);

    // The meaning of a Modbus exception code ("illegal data address").
    static QString exceptionText(quint8 code);

signals:
    void sent(const QByteArray& frame);
    // Bytes taken from the line for the current exchange, as they come.
    void received(const QByteArray& bytes);
    void finished(const ModbusResult& result);

private:
    void attempt();
    void onTick();
    void onQuiet();
    void onLost();
    void take();
    // Bytes a complete reply to the current request has, judged from what
    // has arrived: an exception is shorter than a normal reply.
    int expectedLength() const;
    // Checks a complete reply; false (with result_ set) for a damaged one.
    bool accept(const QByteArray& reply);
    void failAttempt(ModbusResult::Status status, const QString& message);
    void finish(ModbusResult::Status status, const QString& message = {});

    cComm& comm_;
    TimeBase& time_;
    QPointer<LentTimer> poll_;
    int timeoutMs_ = kDefaultTimeoutMs;
    int retries_ = kDefaultRetries;

    bool busy_ = false;
    ModbusRequest request_;
    QByteArray frame_;
    QByteArray buffer_;
    qint32 sentTick_ = 0;
    ModbusResult result_;
    quint64 exchange_ = 0; // tells a finished exchange from the next one
};
