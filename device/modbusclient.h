// The Modbus RTU master for one line: requests queue, go out one at a time,
// and each has a reply of its own (a ModbusReply, the ticket) that only its
// owner hears. A reply is taken once its expected length is in and the line
// has stayed quiet for 3.5 characters after it, checked, and retried on
// silence or a damaged reply.
//
// The master is in one of four states, each with one deadline:
// - Idle: nothing queued, nothing owed; no deadline.
// - Settling: a reply given up on may still come (LateReplyWindow); nothing
//   is sent until the line has been quiet for the window. Bytes that come
//   are late: reported as such and decoded for no one.
// - AwaitingReply: the request went out and nothing has come yet; the
//   deadline is the silence limit (the time-out, or the request's reply
//   start for a scan).
// - Receiving: bytes have come; the deadline is the frame gap after the last
//   byte once the reply has its length (or the connection's quiet time,
//   which tells of a short reply).
//
// A whole frame that is some other request's reply (another station's, or
// another function's or length) is late too: it is dropped, and the wait for
// this request's reply goes on until its time-out. A reply counts only when
// it comes from the station asked (at station 0: any station) and has the
// function and the length of the request.
//
// Timing goes with the request: what a request does not say is filled from
// the master's defaults when it is submitted, so that changing them later
// touches no request already queued.
//
// Why not libmodbus (3.1.6 would do for station 0: it waits for a reply
// there as at any station and takes it from whatever address answers):
// - it blocks, in select() on a tty it opens and sets up itself, so it would
//   need a thread per line and could not share the cComm that the window,
//   the scanner and every front end hold;
// - it has no device servers (raw TCP, RFC 2217): its TCP is Modbus TCP;
// - it knows nothing of adapters that send back what they send: an echo
//   would be taken for the reply (EchoCanceller takes it out here);
// - it runs on the system clock, so the timing above could not be tested
//   in virtual time.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include "latereply.h"
#include "modbus.h"

#include <optional>
#include <utility>

class cComm;
class LentTimer;
class TimeBase;

struct ModbusRequest {
    static constexpr quint8 kReadHolding = Modbus::kReadHolding;
    static constexpr quint8 kWriteSingle = Modbus::kWriteSingle;
    static constexpr quint8 kWriteMultiple = Modbus::kWriteMultiple;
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
    // The time-out, the attempts after the first, and how long the line must
    // stay quiet after a time-out before anything else goes out (0: the
    // replies tell themselves apart, as a scan's, each to another station).
    // What a request leaves unset is the master's default when it is
    // submitted.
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
    // Whether bytes are a whole frame that answers some request, though not
    // this one: a reply of another station, function or length, with a good
    // CRC. Such a frame is a late reply to an earlier request.
    bool isOthersReply(const QByteArray& bytes) const;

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
    // Milliseconds from the last attempt's write to the reply's first byte;
    // -1 when nothing came.
    int replyAfterMs = -1;

    bool ok() const { return status == Status::Ok; }
    // "Ok", "NoReply" ...: the status's name, for logs and test output.
    static QString statusName(Status status);
};

class ModbusClient;

// One request's ticket: the request as it goes out (its timing filled in),
// and its result once the exchange is over. finished is emitted once, to the
// owner alone; the master deletes the ticket later. Hold it in a QPointer.
class ModbusReply : public QObject {
    Q_OBJECT
public:
    const ModbusRequest& request() const { return request_; }
    bool isFinished() const { return finished_; }
    const ModbusResult& result() const { return result_; }
    // The owner no longer wants the result: a queued request is dropped, one
    // under way gets no further attempt and its end is told to no one. The
    // line is still left as it must be (a reply given up on is waited out).
    void cancel();
    bool isCancelled() const { return cancelled_; }

signals:
    void finished(const ModbusResult& result);

private:
    friend class ModbusClient;
    ModbusReply(ModbusClient& master, const ModbusRequest& request);

    ModbusClient& master_;
    ModbusRequest request_;
    ModbusResult result_;
    bool finished_ = false;
    bool cancelled_ = false;
};

class ModbusClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 1000;
    static constexpr int kDefaultRetries = 2;

    enum class State { Idle, Settling, AwaitingReply, Receiving };

    // Whether the master lends poll to comm, or comm has it already (a
    // window that talks to the module by other means as well).
    enum class Lending { LendToComm, AlreadyLent };

    // Ticks on poll right after comm, so that each tick sees the bytes comm
    // has just read. The owner keeps the timer and may shorten its interval:
    // a reply is noticed one tick after its last byte. While nothing is
    // queued or owed the master takes nothing from comm, so it can sit
    // beside another reader of the same connection.
    ModbusClient(cComm& comm, LentTimer& poll, TimeBase& time,
                 Lending lending = Lending::LendToComm, QObject* parent = nullptr);

    // Defaults for what requests submitted from now on do not say.
    void setTimeout(int ms) { timeoutMs_ = ms; }
    int timeout() const { return timeoutMs_; }
    // Further attempts after the first, on silence or a damaged reply.
    void setRetries(int n) { retries_ = n; }
    int retries() const { return retries_; }
    // How long the line must stay quiet after a time-out; -1 (the default):
    // the time-out, and at least LateReplyWindow::kDefaultMs.
    void setLateReplyWait(int ms) { lateWaitMs_ = ms; }

    // Queues request; its ticket's finished reaches slot (in context's
    // thread of events, synchronously), possibly before submit returns (a
    // closed port). A ticket whose context is destroyed is cancelled.
    template <typename Context, typename Slot>
    ModbusReply* submit(const ModbusRequest& request, Context* context, Slot&& slot) {
        ModbusReply* reply = ticket(request);
        QObject::connect(reply, &ModbusReply::finished, context, std::forward<Slot>(slot));
        watch(reply, context);
        enqueue(reply);
        return reply;
    }
    // Queues request with no one to tell but the ticket's own signal.
    ModbusReply* submit(const ModbusRequest& request);

    State state() const { return state_; }
    // A request is under way or queued.
    bool busy() const { return current_ != nullptr || !queue_.isEmpty(); }
    // Requests waiting behind the one under way.
    qsizetype queued() const { return queue_.size(); }
    // The clock the master times its exchanges by.
    TimeBase& timeBase() const { return time_; }
    // How long from now a reply given up on may still come (0: none is
    // expected). A program about to close the port waits that long, so that
    // the late reply does not reach the next program to open it.
    int lateReplyWaitMs();

    // The meaning of a Modbus exception code ("illegal data address").
    static QString exceptionText(quint8 code) { return Modbus::exceptionText(code); }

signals:
    void sent(const QByteArray& frame);
    // Bytes taken from the line for the current exchange, as they come.
    void received(const QByteArray& bytes);
    // Stray bytes that came before the reply taken: noise on the line.
    void noise(const QByteArray& bytes);
    // Bytes that answer no request under way: a reply given up on, or a
    // whole frame that is another request's reply. Decoded for no one.
    void late(const QByteArray& bytes);
    // Every exchange's end, for what watches the line (logs, tests); an
    // owner hears its own on its ticket.
    void finished(const ModbusResult& result);
    // Nothing queued and nothing owed: the line is the master's to let go.
    void idle();

private:
    friend class ModbusReply;
    ModbusReply* ticket(const ModbusRequest& request);
    void watch(ModbusReply* reply, QObject* context);
    void enqueue(ModbusReply* reply);
    void cancel(ModbusReply* reply);
    // Takes the next ticket from the queue, if the line is free for it.
    void next();
    // The current ticket's next attempt: now, or once the line is clear.
    void attempt();
    // Sends the current request now (the line is clear of late replies).
    void send();
    void onTick();
    // Moves on where the state's deadline has come.
    void step();
    void timedOut();
    // A reply of the expected length or more is in: taken, or the attempt
    // fails. lineQuiet: the connection's quiet time has passed, nothing more
    // is coming.
    void judge(bool lineQuiet = false);
    // The reply after stray bytes at the start of buffer_, if it ends there.
    bool takeAfterStray();
    // Drops buffer_ where it is a whole frame that answers another request.
    bool dropOthersReply();
    // Starts or stops the master's own faster look at the line.
    void pollFast(bool on);
    // Where the connection tells of arriving bytes, the line is read when
    // they come and at the state's deadline.
    void onArrival();
    // Sets the wake-up at the state's deadline, or stops it.
    void rearm();
    // Milliseconds from now to the state's deadline, where it may move on
    // with no bytes coming (<= 0: it has come); nothing while none lies
    // ahead (idle, or waiting for the connection's quiet time).
    std::optional<qint64> deadlineIn();
    // Reads the connection and looks at what came, as a tick does.
    void lookNow();
    // 3.5 characters at the port's rate: the gap that ends a frame.
    int frameGapMs() const;
    // The same gap to the microsecond, where the time base counts them.
    int frameGapUs() const;
    // How much of the frame gap after the last byte is still to pass, in
    // microseconds; 0 or less once the line has been quiet for it.
    qint64 gapLeftUs() const;
    // The wait until then, in whole milliseconds of the wake timer: rounded
    // down where microseconds are counted, as the timer never fires early
    // and a wake-up short of the gap looks again.
    qint64 gapLeftMs() const;
    void markLastByte(qint32 tick);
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
    // A reply came at tick that may answer the oldest attempt given up on:
    // the later attempts' replies may come as late.
    void lateReplyAt(qint32 tick);
    // Whether the line owes a late reply now (a line opened afresh owes none).
    bool lateOwed();
    // Milliseconds since tick, right across a wrap of the tick count.
    qint64 since(qint32 tick) const;
    const ModbusRequest& request() const;

    cComm& comm_;
    TimeBase& time_;
    QPointer<LentTimer> poll_;
    LentTimer* fastPoll_ = nullptr; // made when a request first asks for it
    LentTimer* wake_ = nullptr;     // made when a connection first tells of arrivals
    int timeoutMs_ = kDefaultTimeoutMs;
    int retries_ = kDefaultRetries;
    int lateWaitMs_ = -1;

    State state_ = State::Idle;
    QList<QPointer<ModbusReply>> queue_;
    QPointer<ModbusReply> current_;
    ModbusRequest request_; // the current ticket's, kept when it is cancelled
    QByteArray frame_;
    QByteArray buffer_;
    qint32 sentTick_ = 0;
    qint32 firstByteTick_ = 0;
    qint32 lastByteTick_ = 0;
    std::optional<qint64> lastByteUs_; // where the time base counts microseconds
    LateReplyWindow late_;
    quint32 lateOpen_ = 0; // the connection's opening the window belongs to
    int lateMs_ = -1;      // how late a reply given up on came, in this exchange
    // When this exchange's attempts that timed out went out, oldest first:
    // how late a reply to the first comes tells how late the others' may.
    QList<qint32> givenUp_;
    QString othersReply_; // a frame that answered another request, in this exchange
    ModbusResult result_;
    bool stepping_ = false; // inside step(): its callers leave the wake-up to it
};
