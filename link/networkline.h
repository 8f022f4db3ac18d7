// One port of a serial device server, reached over TCP, as the port layer
// sees it. The implementation (link/netport/) is a plugin, the only code of
// the console and velkor-cli that links Qt Network: Qt Network and the
// libraries it brings (Kerberos, libproxy) are loaded when a network port is
// first opened, not at every start. Results are the port layer's: a
// PortResult, or a count.
#pragma once

#include "portdirectory.h"

#include <QSerialPort>
#include <QString>
#include <QtPlugin>

#include <functional>

class NetworkLine {
public:
    virtual ~NetworkLine() = default;

    // PortOpenFailed when the server refuses, cannot be reached, or does not
    // answer in time; nothing stays connected then.
    virtual int open() = 0;
    // Why the last open failed, for the port layer's lastOpenError().
    virtual QString openErrorText() const = 0;
    virtual int setLine(qint32 rate, QSerialPort::DataBits dataBits, QSerialPort::Parity parity,
                        QSerialPort::StopBits stopBits) = 0;
    virtual int setFlowControl(QSerialPort::FlowControl flow) = 0;
    virtual int setDtr(bool on) = 0;
    virtual int setRts(bool on) = 0;
    // The rate last set, whether or not the server applies it; 0 before.
    virtual qint32 baudRate() const = 0;
    virtual int write(const char* buf, int len, qint32 timeoutMs) = 0;
    virtual int read(char* buf, int len) = 0;
    // Calls arrived whenever the server's bytes come in (Telnet commands
    // among them: a call may find no data), from the event loop.
    virtual void setArrival(std::function<void()> arrived) = 0;
};

class NetworkLineFactory {
public:
    virtual ~NetworkLineFactory() = default;
    virtual NetworkLine* create(const NetworkAddress& address) = 0;
};

#define NetworkLineFactory_iid "org.velkor.link.NetworkLineFactory/2"
Q_DECLARE_INTERFACE(NetworkLineFactory, NetworkLineFactory_iid)
