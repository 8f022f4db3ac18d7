// Guided offset calibration: with the sensors at a known reference
// temperature, each chosen channel is read several times, and its offset is
// set so that it reads the reference. The procedure talks to the module
// through a ModbusClient, one request at a time, and waits between samples
// on a timer its owner lends it; front ends show its progress and results.
#pragma once

#include "modbusclient.h"
#include "moduleregisters.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <optional>

class LentTimer;

struct CalibrationPlan {
    quint8 station = 1;
    QList<int> channels;                                        // 0..7, ascending
    std::array<double, ModuleRegisters::kChannels> reference{}; // degrees, per channel
    int samples = 5;
    int intervalMs = 1000;
};

struct ChannelCalibration {
    int channel = 0; // 0..7
    double reference = 0;
    QList<qint16> samples; // register values, tenths, offset included
    double average = 0;    // degrees
    double spread = 0;     // highest minus lowest sample, degrees
    qint16 oldOffset = 0;  // tenths
    qint16 newOffset = 0;  // tenths
    enum class Refusal { None, SensorError, Unstable, OutOfRange };
    Refusal refusal = Refusal::None; // why this channel is left alone
    // Right before writing: one reading with the old offset, tenths.
    std::optional<qint16> beforeWrite;
    // After writing: the check's readings (tenths, new offset included),
    // their average and the reference minus it.
    QList<qint16> checkSamples;
    std::optional<double> reading;
    std::optional<double> residual;
    // How far the sensor's own reading (offset taken out) moved between the
    // measure and the check, degrees: the bath's own drift. The residual is
    // against the reference as it was when measured.
    std::optional<double> drift;
    // The reading moved by the offset change across the write.
    bool applied = false;
    // The drift is more than the measure's own trend explains: the
    // temperature changed meanwhile, so the reference no longer holds.
    bool referenceMoved = false;
    bool written = false; // its new offset went to the module (write acknowledged)

    bool accepted() const { return refusal == Refusal::None; }
    // The check after writing passed: the new offset took effect and the
    // reference held still.
    bool passedCheck() const { return reading && applied && !referenceMoved; }
};

class Calibration : public QObject {
    Q_OBJECT
public:
    // The offsets a calibration writes: the module's offset range as the
    // offset boxes' tooltip gives it. A channel that needs one outside it is
    // refused (OutOfRange), though the register would hold it.
    static constexpr int kMinCalibratedOffsetTenths = -128;
    static constexpr int kMaxCalibratedOffsetTenths = 127;
    // Samples further apart than this are too unsteady to calibrate on.
    static constexpr double kMaxSpread = 0.5;
    // What a check may differ by beyond the samples' spread, degrees.
    static constexpr double kResidualBound = 0.1;
    // References the sensors can be at (PT100 and PT1000 range), in degrees.
    static constexpr double kMinReference = -200;
    static constexpr double kMaxReference = 850;
    // A finite number within the range: never nan or inf.
    static bool referenceValid(double degrees) {
        return degrees >= kMinReference && degrees <= kMaxReference;
    }

    Calibration(ModbusClient& client, LentTimer& timer, QObject* parent = nullptr);

    // Reads the random ID and the offsets, then samples the temperatures and
    // works out the new offsets; measured or failed follows.
    void measure(const CalibrationPlan& plan);
    // Reads the temperatures once, writes the accepted channels' new offsets
    // (one function-16 write for each run of adjacent channels), reads them
    // back, and samples again. The reading right before the write and the
    // first one after it tell whether the offsets took effect; the samples
    // against the measure, with the measure's own trend, tell how far the
    // temperature drifted meanwhile. written or failed follows.
    void write();
    // Writes the offsets found before write back; restored or failed follows.
    // Does nothing unless the last measure read them.
    void restore();
    // Ends the procedure after the exchange under way, sending nothing more;
    // stopped follows (at once when no exchange is under way).
    void stop();

    bool busy() const { return step_ != Step::Idle; }
    const CalibrationPlan& plan() const { return plan_; }
    const QList<ChannelCalibration>& channels() const { return channels_; }
    quint16 randomId() const { return randomId_; }
    bool anyAccepted() const;
    bool anyWritten() const;
    // Every accepted channel passed its check.
    bool allPassedCheck() const;

    // One record line's object: time, port, station, random ID, reference,
    // per channel the average, spread, old and new offset and residual. A
    // run that did not end well says how ("interrupted", "failed") and
    // which new offsets were written.
    QJsonObject record(const QDateTime& time, const QString& port,
                       const QString& ending = QString()) const;
    // Appends record as one line to path (made with its folder when missing).
    // The line goes whole or not at all: a write that fails part way (a full
    // disk) is cut back off, so the file holds whole lines only.
    static bool appendRecord(const QString& path, const QJsonObject& record, QString* error);
    static QString defaultRecordPath();

signals:
    void progress(int done, int total);
    void measured();
    void written();
    void restored();
    // Ended by stop().
    void stopped();
    // The step that failed and why; result tells a refusal (exception) from silence.
    void failed(const QString& what, const ModbusResult& result);
    // The offsets read back are not those written (CH numbers, 1-based).
    void readBackDiffers(const QString& which);

private:
    enum class Step {
        Idle,
        RandomId,
        Offsets,
        Sampling,
        BeforeWrite,
        Writing,
        ReadBack,
        Checking,
        Restoring,
        RestoreReadBack
    };

    void onFinished(const ModbusResult& result);
    // Submits a request of ours; its reply alone reaches onFinished.
    void ask(const ModbusRequest& request);
    void onTimer();
    void readTemperatures();
    void evaluate();
    void check();
    void writeNextRun();
    void fail(const QString& what, const ModbusResult& result);
    void endStopped();

    ModbusClient& client_;
    QPointer<ModbusReply> pending_; // our request under way, if any
    QPointer<LentTimer> timer_;
    CalibrationPlan plan_;
    Step step_ = Step::Idle;
    QList<ChannelCalibration> channels_;
    std::array<qint16, ModuleRegisters::kChannels> offsets_{}; // as found before writing
    bool offsetsRead_ = false;                                 // offsets_ are this measurement's
    quint16 randomId_ = 0;
    bool stopRequested_ = false;
    int samplesTaken_ = 0;
    // Tick counts of the measure's and the check's samples.
    QList<qint32> measureTicks_;
    QList<qint32> checkTicks_;
    qint32 beforeWriteTick_ = 0;
    QList<QList<int>> runs_; // channels to write, adjacent ones together
    qsizetype runIndex_ = 0;
    std::array<qint16, ModuleRegisters::kChannels> target_{}; // offsets being written
};
