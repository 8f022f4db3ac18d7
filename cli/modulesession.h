// What velkor-cli asks of one module: the station of the options over the
// session's port, one request at a time from plain sequential code. Each
// call waits for its reply and says what failed on standard error; the
// result is an exit code. Configurations travel through ConfigTransfer, as
// in the window's 模块配置 dialog.
#pragma once

#include "modbusclient.h"
#include "moduleconfig.h"

#include <QList>
#include <QString>

class Interruption;
class Session;

class ModuleSession {
public:
    ModuleSession(Session& session, int station);

    Session& session() { return session_; }
    quint8 station() const { return station_; }

    // Once interruption has been requested, nothing more is sent: each call
    // returns Interruption::kExitCode at once, without a message.
    void stopOn(const Interruption* interruption) { interruption_ = interruption; }

    // Reads count registers from address into values.
    int read(quint16 address, quint16 count, QList<quint16>& values);
    int write(quint16 address, quint16 value);
    // A new station address is in force at once: what follows goes there,
    // unless the station is 0, which every module answers.
    void followStation(quint16 address, quint16 value);

    // Every register of the configuration, and the random ID: four reads.
    int readConfiguration(RegisterMap& registers);
    // Writes the registers of wanted that differ from current, in write
    // order, following a new station address; stops after the write under
    // way once interrupted. made: how many of the changes were written.
    int writeChanges(const RegisterMap& current, const RegisterMap& wanted, qsizetype* made);

    // Restarts the module and follows it to the line settings it comes up
    // with: confirmed when its random ID has changed. report: what to print.
    int restart(QString* report);

    // "reading the temperatures at station 1 of COM9"
    QString readingWhat(quint16 address, quint16 count) const;
    // Says why the exchange failed (what was asked, and why) and gives the exit code.
    static int failure(const ModbusResult& result, const QString& what);

private:
    bool interrupted() const;
    // "reading the offsets at station 1 of COM9", "writing CH3 offset = 0.5 at ..."
    QString what(const ModbusRequest& request) const;

    Session& session_;
    quint8 station_;
    const Interruption* interruption_ = nullptr;
};
