// The simulated module: its holding registers and its answers to Modbus RTU
// requests. No I/O and no clock of its own: the caller hands in each complete
// request together with the time since start, so the engine can be driven
// straight from byte arrays.
#pragma once

#include "linesettings.h"
#include "moduleregisters.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <cstdint>
#include <random>

struct ModuleSetup {
    quint8 station = 1;
    LineSettings line; // what the module listens and answers with
    // Each channel's temperature before drift and offset, in tenths of a degree.
    std::array<qint16, ModuleRegisters::kChannels> baseTenths{253, 248, 261, 239,
                                                              250, 227, 274, 245};
    std::array<bool, ModuleRegisters::kChannels> faulty{};
    // How far each channel's sensor reads off its true temperature (base plus
    // drift), in tenths, before the offset: what a calibration has to find.
    std::array<qint16, ModuleRegisters::kChannels> errorTenths{};
    // Each channel reading carries noise uniform in +-noiseTenths, rounded to
    // tenths, so that a calibration has to average; 0: none.
    int noiseTenths = 0;
    quint64 seed = 0;
    bool drift = true;
    bool locked = false; // writes are echoed but change nothing
    // From hearing a request's last byte to starting the reply, in ms: the
    // module's turnaround. The engine only keeps it; the server waits it.
    int turnaroundMs = 0;
};

class ModuleEngine {
public:
    // The module's own temperature, before drift: the board runs warmer than the room.
    static constexpr qint16 kModuleBaseTenths = 315;

    explicit ModuleEngine(const ModuleSetup& setup);

    struct Answer {
        QByteArray reply; // empty when the module stays silent
        QString silence;  // why it stays silent, for the log
        bool restarted = false;
    };

    // Answers one complete request, CRC included, heard ms milliseconds after
    // start. The reply goes out with the line settings in force before the
    // request; a restart it causes changes them only afterwards.
    Answer answer(const QByteArray& request, qint64 ms);

    // Why the module would not answer request (bad CRC, another station,
    // wrong length), or an empty string when it would.
    QString ignores(const QByteArray& request) const;
    // The exception reply with code to a request the module would answer,
    // carrying nothing out.
    QByteArray refuse(const QByteArray& request, quint8 code) const;

    // What a read at ms reports at address; false outside the map. Not const:
    // a temperature read with noise draws from the noise source.
    bool readRegister(quint16 address, qint64 ms, quint16& value);

    quint8 station() const { return station_; }
    const LineSettings& line() const { return line_; }
    quint16 randomId() const { return randomId_; }
    quint64 seed() const { return setup_.seed; }
    int turnaroundMs() const { return setup_.turnaroundMs; }

private:
    enum class Access { None, Read, ReadWrite };
    static Access access(quint16 address);
    // The exception a write of value to a writable address earns, or 0.
    static quint8 refusal(quint16 address, quint16 value);

    QByteArray exception(quint8 function, quint8 code) const;
    QByteArray read(const QByteArray& request, qint64 ms);
    Answer writeSingle(const QByteArray& request);
    Answer writeMultiple(const QByteArray& request);
    // Stores value; true when it was the restart code.
    bool store(quint16 address, quint16 value);
    void restart();
    qint16 temperature(int channel, qint64 ms);
    int noise();
    qint16 drift(int wave, qint64 ms) const;

    // Two slow sine waves per temperature, in tenths: a long swing and a
    // shorter ripple, with phases and periods drawn from the seed.
    struct Wave {
        double amplitude1, period1, phase1, amplitude2, period2, phase2;
    };
    std::array<Wave, ModuleRegisters::kChannels + 1> waves_{}; // the last one: the module's own

    ModuleSetup setup_;
    std::mt19937_64 idSource_;
    std::mt19937_64 noiseSource_;
    quint8 station_;
    LineSettings line_; // in force until the next restart
    quint16 baudIndex_;
    quint16 stopIndex_;
    quint16 parityIndex_;
    quint16 randomId_ = 0;
    std::array<qint16, ModuleRegisters::kChannels> offsets_{};
    std::array<quint16, ModuleRegisters::kChannels> sensorTypes_{};
};
