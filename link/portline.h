// The settings of a serial line, and every code each of them goes by: the
// module's registers, the serial layer's line mode (Global's tables), Qt
// Serial Port's enums, RFC 2217's COM-PORT-OPTION values, and text. One row
// per setting value below; each conversion reads its column.
#pragma once

#include "global.h"

#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>

struct PortLine {
    enum class Parity : quint8 { None, Odd, Even, Mark, Space };
    // 1.5 stop bits exist on the module only: with 8 data bits a PC port
    // runs two, and hears such a module with them.
    enum class StopBits : quint8 { One, OneAndHalf, Two };

    struct ParityRow {
        Parity parity;
        qint16 layerCode;       // in the serial layer's line mode
        int moduleCode;         // the module's parity register; -1: it has none
        QSerialPort::Parity qt; // what Qt Serial Port sets
        quint8 rfc2217;         // SET-PARITY value
        std::string_view name;  // as options, files and reports write it
        char letter;            // as in 8E1
    };
    static constexpr std::array<ParityRow, 5> kParities = {{
        {Parity::None, Global::ParityCodes[0], 0, QSerialPort::NoParity, 1, "none", 'N'},
        {Parity::Odd, Global::ParityCodes[2], 1, QSerialPort::OddParity, 2, "odd", 'O'},
        {Parity::Even, Global::ParityCodes[1], 2, QSerialPort::EvenParity, 3, "even", 'E'},
        {Parity::Mark, Global::ParityCodes[3], -1, QSerialPort::MarkParity, 4, "mark", 'M'},
        {Parity::Space, Global::ParityCodes[4], -1, QSerialPort::SpaceParity, 5, "space", 'S'},
    }};

    struct StopRow {
        StopBits stop;
        qint16 layerCode;
        int moduleCode;           // the module's stop-bit register
        QSerialPort::StopBits qt; // 1.5 runs as two on a PC port
        quint8 rfc2217;           // SET-STOPSIZE value
        std::string_view name;
    };
    static constexpr std::array<StopRow, 3> kStops = {{
        {StopBits::One, Global::StopBitsCodes[0], 0, QSerialPort::OneStop, 1, "1"},
        {StopBits::OneAndHalf, Global::StopBitsCodes[1], 1, QSerialPort::TwoStop, 3, "1.5"},
        {StopBits::Two, Global::StopBitsCodes[1], 2, QSerialPort::TwoStop, 2, "2"},
    }};

    qint32 rate = 9600;
    int dataBits = 8; // 5 to 8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;

    static constexpr const ParityRow& row(Parity p) { return kParities[size_t(p)]; }
    static constexpr const StopRow& row(StopBits s) { return kStops[size_t(s)]; }

    // The serial layer: a baud code, and a line mode of data-bit, stop-bit
    // and parity codes OR-ed together. Rate 0 for a baud code the table
    // lacks; nothing for a parity code it lacks.
    static constexpr std::optional<PortLine> ofLayer(int baudCode, int mode) {
        const qint32 r = Global::CodeToBaud(baudCode);
        for (const ParityRow& p : kParities) {
            if (p.layerCode == (mode & Global::kParityMask))
                return PortLine{r, 5 + (mode & Global::kDataBitsMask), p.parity,
                                (mode & Global::kStopBitsMask) ? StopBits::Two : StopBits::One};
        }
        return std::nullopt;
    }
    // -1 when the layer has no code for the rate.
    constexpr qint16 baudCode() const { return qint16(Global::BaudToCode(rate)); }
    constexpr int mode() const {
        return ((dataBits - 5) & Global::kDataBitsMask) | row(stopBits).layerCode |
               row(parity).layerCode;
    }

    // The module's registers, which cComm::OpenComm's arguments share:
    // parity 0 none, 1 odd, 2 even; stop bits 0 one, 1 one and a half, 2 two.
    static constexpr std::optional<Parity> parityOfModule(int code) {
        for (const ParityRow& p : kParities) {
            if (code >= 0 && p.moduleCode == code)
                return p.parity;
        }
        return std::nullopt;
    }
    static constexpr std::optional<StopBits> stopBitsOfModule(int code) {
        for (const StopRow& s : kStops) {
            if (s.moduleCode == code)
                return s.stop;
        }
        return std::nullopt;
    }
    constexpr int moduleParity() const { return row(parity).moduleCode; }
    constexpr int moduleStopBits() const { return row(stopBits).moduleCode; }
    // As a PC port runs it.
    constexpr bool twoStopBits() const { return stopBits != StopBits::One; }

    // Qt Serial Port.
    constexpr QSerialPort::Parity qtParity() const { return row(parity).qt; }
    constexpr QSerialPort::DataBits qtDataBits() const { return QSerialPort::DataBits(dataBits); }
    constexpr QSerialPort::StopBits qtStopBits() const { return row(stopBits).qt; }
    static constexpr PortLine ofQt(qint32 rate, QSerialPort::DataBits dataBits,
                                   QSerialPort::Parity parity, QSerialPort::StopBits stopBits) {
        PortLine line{rate, int(dataBits), Parity::None, StopBits::One};
        for (const ParityRow& p : kParities) {
            if (p.qt == parity)
                line.parity = p.parity;
        }
        if (stopBits == QSerialPort::TwoStop)
            line.stopBits = StopBits::Two;
        else if (stopBits == QSerialPort::OneAndHalfStop)
            line.stopBits = StopBits::OneAndHalf;
        return line;
    }

    // RFC 2217's SET-DATASIZE, SET-PARITY and SET-STOPSIZE values.
    constexpr quint8 rfc2217DataSize() const { return quint8(dataBits); }
    constexpr quint8 rfc2217Parity() const { return row(parity).rfc2217; }
    constexpr quint8 rfc2217StopSize() const { return row(stopBits).rfc2217; }

    // Text: "none", "odd", "even", "mark", "space"; "1", "1.5", "2".
    static QString name(Parity p) { return QString::fromLatin1(row(p).name); }
    static QString name(StopBits s) { return QString::fromLatin1(row(s).name); }
    // The value a name stands for, ignoring case and surrounding blanks.
    static std::optional<Parity> parityNamed(const QString& name);
    static std::optional<StopBits> stopBitsNamed(const QString& name);
    // The rates of the serial layer's table, slowest first: "50" ... "921600".
    static QStringList rateNames();
    // "9600 8E1", "19200 8N1.5".
    QString text() const;

    // A start bit, the data bits, a parity bit if any, the stop bits (1.5
    // as two, which a PC port sends).
    constexpr int bitsPerByte() const {
        return 1 + dataBits + (parity == Parity::None ? 0 : 1) + (twoStopBits() ? 2 : 1);
    }
    // Milliseconds that bytes take on the line; 0 at no rate.
    constexpr double wireMs(qsizetype bytes) const {
        return rate > 0 ? double(bytes) * bitsPerByte() * 1000.0 / rate : 0;
    }

    constexpr bool operator==(const PortLine&) const = default;
};
