// A module's whole configuration over a ModbusClient, one request at a
// time: read it, or write what differs from a wanted one and read it all
// back. Front ends show the progress and the outcome.
#pragma once

#include "modbusclient.h"
#include "moduleconfig.h"

#include <QList>
#include <QObject>
#include <QString>

class ConfigTransfer : public QObject {
    Q_OBJECT
public:
    explicit ConfigTransfer(ModbusClient& client, QObject* parent = nullptr);

    // Reads station, rate index, random ID, stop bits, parity, the eight
    // offsets and the eight types (four requests); read or failed follows.
    void read(quint8 station);
    // Writes wanted's registers that differ from current, in the order
    // apply writes them, one write each, then reads everything back; written
    // (with what the module holds now) or failed follows. A new station
    // address is in force at once: the requests after it go there, unless
    // station is 0, which every module answers.
    void write(quint8 station, const RegisterMap& current, const RegisterMap& wanted);
    // The registers write would change, in write order.
    static QList<quint16> changes(const RegisterMap& current, const RegisterMap& wanted);

    bool busy() const { return step_ != Step::Idle; }
    quint8 station() const { return station_; }

signals:
    void progress(int done, int total);
    void configurationRead(const RegisterMap& registers);
    void written(const RegisterMap& readBack);
    // what: the register being read or written when it failed.
    void failed(const QString& what, const ModbusResult& result);

private:
    enum class Step { Idle, Reading, Writing };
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
};
