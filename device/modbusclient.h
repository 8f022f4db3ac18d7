// A Modbus RTU master for one module at a time over the serial link: one
// request in flight, the reply taken once its expected length is in and the
// line has stayed quiet for 3.5 characters after it, checked, and retried on
// silence or a damaged reply.
//
// An RTU reply carries no request id: a reply that comes after its attempt
// timed out looks like the answer to whatever was sent next. So the line is
// cleared before every request, and after an attempt that timed out nothing
// is sent until the line has been left alone as long again as the time-out
// (its late reply, if any, falls in there and is dropped). A reply taken
// after such a time-out may be the earlier attempt's, with the later one's
// still to come: the next request waits for that too, as long as the late
// replies seen so far were late. Replies later than twice the time-out
// times the attempts, with none seen before, cannot be told from the next
// request's: no client of a protocol without request ids can.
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

#include <optional>

class cComm;
class LentTimer;
class TimeBase;

struct ModbusRequest {
    static constexpr quint8 kReadHolding = 0x03;
    static constexpr quint8 kWriteSingle = 0x06;
    static constexpr quint8 kWriteMultiple = 0x10;
    static constexpr int kMaxReadCount = 125;
    static constexpr int kMaxWriteCount = 123;
    // An exception reply: station, function | 0x80, code, CRC.
    static constexpr int kExceptionReplyLength = 5;
    // Stray bytes taken for noise ahead of a reply: fewer than the shortest
    // frame, so that they can never be another station's reply.
    static constexpr int kMaxStrayBytes = 3;

    quint8 station = 1;
    quint8 function = kReadHolding;
    quint16 address = 0;
    quint16 count = 1;     // registers read or written
    QList<quint16> values; // what a write carries
    // When 0 or more: the reply must start within this many milliseconds
    // after the request has left the adapter (its own time on the line);
    // its first byte is waited for one character longer. This replaces the
    // client's time-out, counted from the write, for silence. A scan of
    // stations, where silence is the usual answer, waits no longer.
    int replyStartMs = -1;
    // What this request asks of the client instead of its own settings:
    // the time-out, the attempts after the first, and the wait for a late
    // reply after a time-out (see ModbusClient::setLateReplyWait). Set for
    // one request, they end with its exchange: nothing is left to restore.
    std::optional<int> timeoutMs;
    std::optional<int> retries;
    std::optional<int> lateReplyWaitMs;
    // How soon after its last byte the reply must be noticed, where the
    // owner's poll timer ticks slower: the client then looks at the line
    // this often, on a timer of its own, while the exchange runs. A scan's
    // waits are tens of milliseconds; a window's timer ticks every 300. Not
    // needed where the connection tells of arriving bytes: the client then
    // reads them as they come.
    std::optional<int> pollMs;

    static ModbusRequest read(quint8 station, quint16 address, quint16 count);
    static ModbusRequest writeOne(quint8 station, quint16 address, quint16 value);
    static ModbusRequest writeMany(quint8 station, quint16 address, const QList<quint16>& values);

    // The frame on the wire, CRC included.
    QByteArray frame() const;
    // Bytes of a normal reply: 5 + 2n for a read of n registers, 8 for a write.
    int replyLength() const;

    // The request a frame carries (CRC included): a read, or a write of one
    // or many registers; nothing for anything else.
    static std::optional<ModbusRequest> fromFrame(const QByteArray& frame);

    // Why reply is not a whole reply to this request, for people (a bad CRC,
    // another station or function ...); empty when it is one, normal or an
    // exception. At station 0 any module answers, with its own address.
    QString replyFault(const QByteArray& reply) const;

    // How many stray bytes come before a whole reply that ends bytes: a
    // floating bus or an adapter enabling its driver puts a byte or two on
    // the line. 0 when bytes are a whole reply as they are, -1 when they do
    // not end with one or more than kMaxStrayBytes come before it.
    qsizetype strayBeforeReply(const QByteArray& bytes) const;
    // Whether this request's reply may have begun after up to kMaxStrayBytes
    // stray bytes at the start of bytes (its station and function follow them), so that
    // more of it may still come.
    bool replyMayFollowStray(const QByteArray& bytes) const;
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
    static constexpr int kExceptionLength = ModbusRequest::kExceptionReplyLength;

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

    // The client's own settings, for requests that do not carry their own.
    void setTimeout(int ms) { timeoutMs_ = ms; }
    int timeout() const { return timeoutMs_; }
    // Further attempts after the first, on silence or a damaged reply.
    void setRetries(int n) { retries_ = n; }
    int retries() const { return retries_; }
    // How long nothing is sent after an attempt timed out, for its late
    // reply to come and be dropped; -1 (the default): as long as the
    // time-out. 0 suits only requests whose replies tell themselves apart,
    // such as a scan's, each to another station: a late reply names the
    // station it came from and is never taken for another's.
    void setLateReplyWait(int ms) { lateWaitMs_ = ms; }
    int lateReplyWait() const { return lateWaitMs_; }

    bool busy() const { return busy_; }
    // The clock the client times its exchanges by.
    TimeBase& timeBase() const { return time_; }
    // How long from now a reply given up on may still come (0: none is
    // expected). A program about to close the port waits that long, so that
    // the late reply does not reach the next program to open it after that
    // one has cleared the line.
    int lateReplyWaitMs();

    // Starts an exchange; finished follows once, possibly before start
    // returns (a closed port). Ignored while another exchange runs.
    void start(const ModbusRequest& request);

    // The meaning of a Modbus exception code ("illegal data address").
    static QString exceptionText(quint8 code);

signals:
    void sent(const QByteArray& frame);
    // Bytes taken from the line for the current exchange, as they come.
    void received(const QByteArray& bytes);
    // Stray bytes that came before the reply taken: noise on the line.
    void noise(const QByteArray& bytes);
    void finished(const ModbusResult& result);

private:
    void attempt();
    // Sends the request now (the line has been cleared of late replies).
    void send();
    void onTick();
    // A timed-out attempt: retry after the quiet time, or end.
    void timedOut();
    // Dropping late bytes: sends once the wait is over and the line quiet.
    void settle();
    // A reply of the expected length or more is in: taken, or the attempt
    // fails. lineQuiet: the connection's quiet time has passed, nothing more
    // is coming.
    void judge(bool lineQuiet = false);
    // The reply after stray bytes at the start of buffer_, if it ends there.
    bool takeAfterStray();
    // A reply was accepted: the exchange is over.
    void taken();
    // The line may carry a late reply until untilTick: nothing goes out
    // before then, and what comes in meanwhile is dropped.
    void expectLateReply(qint32 untilTick);
    // A reply arrived at tick that may answer the oldest attempt given up on:
    // how late it was tells how long the others' replies may take.
    void lateReplyAt(qint32 tick);
    // Whether the line may still carry a late reply now.
    bool latePending();
    // Milliseconds since tick, right across a wrap of the tick count.
    quint32 since(qint32 tick) const;
    // The current request's settings, or the client's where it has none.
    int timeoutMs() const { return request_.timeoutMs.value_or(timeoutMs_); }
    int retriesNow() const { return request_.retries.value_or(retries_); }
    int lateWaitMs() const { return request_.lateReplyWaitMs.value_or(lateWaitMs_); }
    // Starts or stops the client's own faster look at the line.
    void pollFast(bool on);
    // Where the connection tells of arriving bytes, the line is read when
    // they come and when the exchange's next deadline falls, and neither a
    // fast timer nor the owner's ticks set the pace.
    void onArrival();
    // Sets the wake-up at the next deadline, or stops it.
    void rearm();
    // Milliseconds from now to the first moment the exchange may move on
    // with no bytes coming (a reply's frame gap, a time-out, a late reply's
    // wait, the connection's quiet time); -1 when none lies ahead.
    int msToDeadline();
    // Reads the connection and looks at what came, as a tick does.
    void lookNow();
    // 3.5 characters at the port's rate: the gap that ends a frame.
    int frameGapMs() const;
    // How long after the write the line may stay silent before the attempt
    // has timed out.
    int silenceLimitMs() const;
    void onQuiet();
    void onLost();
    void take();
    // Bytes a complete reply to the current request has, judged from what
    // has arrived: an exception is shorter than a normal reply.
    int expectedLength() const;
    // Checks a complete reply; false (with the attempt failed) for a damaged one.
    bool accept(const QByteArray& reply);
    void failAttempt(ModbusResult::Status status, const QString& message);
    void finish(ModbusResult::Status status, const QString& message = {});

    cComm& comm_;
    TimeBase& time_;
    QPointer<LentTimer> poll_;
    LentTimer* fastPoll_ = nullptr; // made when a request first asks for it
    LentTimer* wake_ = nullptr;     // made when a connection first tells of arrivals
    int timeoutMs_ = kDefaultTimeoutMs;
    int retries_ = kDefaultRetries;
    int lateWaitMs_ = -1;

    bool busy_ = false;
    bool settling_ = false; // dropping late bytes before the next send
    ModbusRequest request_;
    QByteArray frame_;
    QByteArray buffer_;
    qint32 sentTick_ = 0;
    qint32 lastByteTick_ = 0;
    // Attempts given up on whose replies may still come, by send time (for
    // the connection opened lateOpen_-th); nothing is sent before lateUntil_.
    QList<qint32> unanswered_;
    bool lateExpected_ = false;
    qint32 lateUntil_ = 0;
    quint32 lateOpen_ = 0;
    int lateMs_ = -1; // how late the latest late reply of this exchange came
    ModbusResult result_;
    quint64 exchange_ = 0; // tells a finished exchange from the next one
};
