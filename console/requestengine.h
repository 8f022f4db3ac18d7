// One request at a time to the module: build the frame, send and log it, pick
// up the reply 300 ms after the connection reports a complete frame, check its
// CRC, and let the command family of the pending code decode it.
//
// Only one request is tracked. A button replaces PendingCmd; what is picked
// up next is decoded under the code pending then, if it is a whole reply to
// the request that went out last (from the station asked, or any at station
// 0; its function; its length). Other CRC-valid bytes are only logged. There
// is no retry.
//
// An RTU reply carries no request id. So once a request has been given up on
// ("无应答"), the line takes no new request until it has been quiet for
// LateReplyWindow's time: a frame pressed meanwhile waits and goes out then,
// with the code it was pressed with; polls are refused, and what comes in
// meanwhile is logged as a late reply and decoded for no one.
//
// What runs beside the operator shares the line through the engine: the
// trend window's polls go out only while the line is idle, and an operator's
// frame pressed while a poll's reply is on its way waits until that reply is
// taken (or has had its time), so the two replies never meet in one pick-up.
// A scan or a dialog borrows the line whole: the engine then leaves every
// byte to it.
#pragma once

#include "latereply.h"

#include <QByteArray>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class cComm;
class LentTimer;
class Prompter;
class QWidget;
class TimeBase;

// What the next reply is decoded as: the engine's PendingCmd, or the code a
// poll goes out with. The values are the window's codes of old; the reads of
// a single channel take theirs from channelCode. Any other value is decoded
// as nothing.
enum class PendingCode {
    AutoDetect = -1, // the scanner owns the replies
    Write = 0,       // replies to writes are only logged
    ReadAllTemperatures = 6,
    ModuleTemperature = 8,
    StationAddress = 9,
    BaudIndex = 10,
    RandomId = 15,
    SensorTypeCH1 = 20, // to CH8: 27
    ReadAllSensorTypes = 28,
    OffsetCH1 = 31, // to CH8: 38
    ReadAllOffsets = 39,
    StopBits = 50,
    Parity = 51,
};

// The reads of one channel's register: each channel has a code of its own.
// The temperatures' codes are not in one run: CH1..CH4 are 2..5, CH5..CH8
// 11..14.
enum class ChannelRead { Temperature, SensorType, Offset };
// The code of reading channel (0..7).
PendingCode channelCode(ChannelRead read, int channel);
// The channel (0..7) that code reads, if it is a read of that kind.
std::optional<int> channelOf(ChannelRead read, PendingCode code);

class RequestEngine : public QObject {
    Q_OBJECT
public:
    // stationText: the text of the station box, read at each request.
    // noReply: a timer of the window's for the "无应答" watch.
    // pollWait: a timer of the window's that bounds how long an operator's
    // frame waits for a poll's reply.
    RequestEngine(cComm& comm, LentTimer& timer1, LentTimer& noReply, LentTimer& pollWait,
                  Prompter& prompter, QWidget* dialogParent, std::function<QString()> stationText,
                  TimeBase& time, QObject* parent = nullptr);

    // Who has borrowed the line from the engine, if anyone.
    enum class Borrower { None, Scan, Dialog };
    // Why a poll did not go out.
    enum class PollRefusal { None, PortClosed, Scanning, DialogTalking, AwaitingReply, SendFailed };

    // How long after a poll went out its reply counts as due: an operator's
    // frame pressed meanwhile waits at most this long for the poll's first
    // bytes. The module answers within a few tens of milliseconds; a reply
    // under way at that moment is still waited for.
    static constexpr int kPollReplyMs = 400;

    // How long after a request went out, with no frame completed since,
    // the log says "无应答". The module itself defines no time-out.
    static constexpr int kNoReplyMs = 1000;

    PendingCode PendingCmd = PendingCode::Write;
    QByteArray RecvBytes;
    float DecodedValue = 0;
    bool AllowMonitor = true;

    // Sends a command text (hex bytes without CRC), or tells the operator
    // that the port is not open. A frame that did not go out whole is logged
    // as "发送失败: " instead of "发送: ".
    void SendCommand(const QString& text);
    // Sends the station prefix followed by fixedText (which starts with a
    // space). A station box that gives no station byte sends nothing and
    // tells the operator the valid range.
    void SendToStation(const QString& fixedText);
    // The station the station box names: a decimal number, rounded half to
    // even, within 0..255. Anything else (empty, not a number, out of range)
    // names none: wrapping 256 to 0 would turn a typo into a broadcast.
    std::optional<quint8> Station() const;
    // The same; when the box names none, the operator is told the valid range.
    std::optional<quint8> StationOrRefuse();

    // How long a request counts as waiting for its reply, unless one is
    // picked up before.
    static constexpr int kAwaitingMs = 1500;
    // A request went out less than kAwaitingMs ago and no reply has been
    // picked up since.
    bool AwaitingReply();
    // A request was given up on and the line has not been quiet long enough
    // since for its late reply to be past: nothing goes out.
    bool LateReplyOwed();

    // A request of the console's own (the trend window's poll), not an
    // operator's: it goes out only when the port is open, nobody has borrowed
    // the line and no request waits for its reply, and says nothing to the
    // operator otherwise. Its reply is decoded under code, whatever
    // PendingCmd says; PendingCmd stays the operator's. With logged false
    // neither the request nor what answers it enters the monitor log.
    // PollRefusal::None when it went out.
    PollRefusal SendPoll(const QString& text, PendingCode code, bool logged);
    // What a poll sent now would meet (None: it would go out). A late reply
    // still owed counts as a reply awaited.
    PollRefusal PollBlocked();

    // A scan borrows the line at once; the engine then picks up nothing
    // until it is given back.
    void LendLineToScan();
    // A dialog asks for the line: granted runs once the line is idle (a
    // poll's or the operator's reply taken or given up), at once when it is
    // already. False, and granted never runs, when a scan or another dialog
    // has it.
    // who names the dialog for the trend window's status line.
    bool LendLineToDialog(const QString& who, std::function<void()> granted);
    void ReturnLine();
    Borrower LineBorrower() const { return borrower_; }
    // The dialog that has the line or waits for it.
    QString LineBorrowerName() const { return dialogName_; }
    // Why a dialog cannot ask for the line now, in the operator's words;
    // empty when it can.
    QString LineRefusal() const;

    // Tells the operator why a command sends nothing: a modal message box.
    void Refuse(const QString& text);
    // "请先选择": a list or type box with nothing chosen (no icon).
    void AskToChoose();

    // The register whose high byte stands at highPos of RecvBytes into
    // DecodedValue; false (and DecodedValue untouched) when the reply does not
    // carry that register.
    bool TakeRegister(int highPos);

    void ParseReply();

signals:
    // An entry for the monitor log.
    void monitor(const QString& entry);
    // Decode RecvBytes as the reply to PendingCmd; emitted after the CRC check,
    // before the reply is logged.
    void decode(PendingCode code);

private:
    // Sends a built frame, logs it unless quiet_, and starts the watches.
    bool transmit(const QByteArray& frame);
    void oComm_OnComm();
    void Timer1_Timer();
    void noReply_Timer();
    void pollWait_Timer();
    void lateWait_Timer();
    // The request under way is given up on: its reply may still come late.
    void giveUp();
    // Wakes the engine once the late reply's quiet time may be over.
    void armLateWait();
    // Times the wait for a poll's first reply bytes, from when it went out.
    void armPollWait();
    // The engine, not a scan or a dialog, takes what the connection gathers.
    bool picksUp() const;
    // The poll's exchange is over (its reply taken, or given up): frames the
    // operator pressed meanwhile go out, and a dialog waiting for the line
    // gets it.
    void endPoll();
    // The exchange under way is over (its reply taken, or given up): the next
    // frame held back goes out, or else a dialog waiting for the line gets it.
    void moveOn();
    // Sends the next held-back frame once nothing is under way and no late
    // reply is owed; the others wait for its reply.
    void releaseWaitingFrames();
    // Sends the first frame that waited, with the code it was pressed with, on
    // a line cleared of whatever came late.
    void sendWaitingFrames();
    // Hands the line to a dialog waiting for it, if the line is idle.
    void grantWaitingDialog();

    cComm& comm_;
    LentTimer& timer1_;
    LentTimer& noReply_;
    LentTimer& pollWait_;
    Prompter& prompter_;
    QWidget* dialogParent_;
    std::function<QString()> stationText_;
    TimeBase& time_;
    bool awaiting_ = false;
    qint32 sentTick_ = 0;
    bool quiet_ = false;                  // the exchange under way stays out of the log
    QByteArray lastFrame_;                // the request whose reply is picked up next
    std::optional<PendingCode> pollCode_; // a poll's reply is awaited, to be decoded as this
    qint32 pollTick_ = 0;                 // when that poll went out
    struct Waiting {
        QByteArray frame;
        PendingCode code; // PendingCmd when it was pressed
    };
    QList<Waiting> waiting_; // operator's frames held back, in order
    Borrower borrower_ = Borrower::None;
    std::function<void()> dialogWaiting_; // a dialog's grant, until the line is idle
    QString dialogName_;
    LentTimer* lateWait_ = nullptr; // the engine's own: when a late reply may be past
    LateReplyWindow late_;
    quint32 lateOpen_ = 0;   // the connection's open count when the request was given up on
    qint32 seenArrival_ = 0; // the last arrival LateReplyOwed has told late_ of
    bool lateQuiet_ = false; // the request given up on stayed out of the log: so does its reply
    bool lateBytes_ = false; // the bytes being picked up came while a late reply was owed
};
