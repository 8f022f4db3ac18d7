// A module's whole configuration over a ModbusClient, one request at a
// time: read it, or write what differs from a wanted one and read it all
// back. Front ends show the progress and the outcome.
#pragma once

#include "modbusclient.h"
#include "moduleconfig.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class ConfigTransfer : public QObject {
    Q_OBJECT
public:
    explicit ConfigTransfer(ModbusClient& client, QObject* parent = nullptr);

    // Reads station, rate index, random ID, stop bits, parity, the eight
    // offsets and the eight types (four requests); read or failed follows.
    void read(quint8 station);
    // Writes wanted's registers that differ from current, in the order
    // apply writes them, one write each, then (ReadBack::Yes) reads
    // everything back; written (with what the module holds now, or nothing
    // without the read-back) or failed follows. A new station address is in
    // force at once: the requests after it go there, unless station is 0,
    // which every module answers.
    enum class ReadBack { Yes, No };
    void write(quint8 station, const RegisterMap& current, const RegisterMap& wanted,
               ReadBack readBack = ReadBack::Yes);
    // Sends nothing more after the request under way: stopped follows
    // instead of the next request.
    void stop();
    // The registers write would change, in write order.
    static QList<quint16> changes(const RegisterMap& current, const RegisterMap& wanted);
    // The read-back check: the registers of wanted that readBack does not
    // hold as wanted, in write order.
    static QList<quint16> mismatches(const RegisterMap& wanted, const RegisterMap& readBack);

    // Where a new station address is read back, before anything goes to
    // it: at this station, which the module answers whatever its address (a
    // jig's 0). A module that acknowledges the write but keeps its old
    // address (write-protected) then ends the write with notKept, at once,
    // instead of the next write failing at the new station. None (a bus of
    // several modules): not read back.
    void setStationCheck(std::optional<quint8> at) { stationCheck_ = at; }

    bool busy() const { return step_ != Step::Idle; }
    // The station the requests go to now (a new address followed).
    quint8 station() const { return station_; }
    // How many of the writes were made so far.
    int writesMade() const { return writesMade_; }
    // The request under way, or the one that failed last.
    const ModbusRequest& request() const { return request_; }

signals:
    void progress(int done, int total);
    void configurationRead(const RegisterMap& registers);
    void written(const RegisterMap& readBack);
    // what: the register being read or written when it failed.
    void failed(const QString& what, const ModbusResult& result);
    void stopped();
    // The module acknowledged the write of address but holds holds.
    void notKept(quint16 address, quint16 holds);

private:
    enum class Step { Idle, Reading, Writing, CheckingStation };
    void nextRead();
    void nextWrite();
    void onFinished(const ModbusResult& result);

    ModbusClient& client_;
    Step step_ = Step::Idle;
    quint8 station_ = 1;
    int index_ = 0;
    int total_ = 0;
    RegisterMap registers_;
    RegisterMap wanted_;
    QList<quint16> writes_;
    bool readingBack_ = false;
    ReadBack readBack_ = ReadBack::Yes;
    bool stopWanted_ = false;
    int writesMade_ = 0;
    ModbusRequest request_;
    std::optional<quint8> stationCheck_;
    // Sends request_ unless a stop was asked for.
    void send();
};
