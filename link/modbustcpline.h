// A Modbus TCP gateway as a serial line: the RTU frames written to it go out
// as Modbus TCP requests, and its replies come back as the RTU frames the
// module would have sent, so that everything above the port layer (the
// connection, the client, the monitor log) sees an RTU line. Results are the
// port layer's: a PortResult, or a count.
//
// Each frame written is one request with a transaction id of its own; a
// reply with any other id (one to a request given up on) is dropped, as is
// a gateway's word that the station did not answer (exceptions 0x0A, 0x0B):
// a line with no module there is silent too. That word goes to the log
// category velkor.gateway.
#pragma once

#include "mbap.h"
#include "networkline.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcGateway)

class ModbusTcpLine final : public NetworkLine {
public:
    // tcp: the connection to the gateway, carrying bytes as they are;
    // where: the gateway's address as its notes name it.
    ModbusTcpLine(std::unique_ptr<NetworkLine> tcp, QString where);

    int open() override;
    QString openErrorText() const override { return tcp_->openErrorText(); }
    // A gateway's serial side is its own: line settings and modem lines
    // have nowhere to go.
    int setLine(qint32 rate, QSerialPort::DataBits dataBits, QSerialPort::Parity parity,
                QSerialPort::StopBits stopBits) override {
        return tcp_->setLine(rate, dataBits, parity, stopBits);
    }
    int setFlowControl(QSerialPort::FlowControl flow) override {
        return tcp_->setFlowControl(flow);
    }
    int setDtr(bool on) override { return tcp_->setDtr(on); }
    int setRts(bool on) override { return tcp_->setRts(on); }
    qint32 baudRate() const override { return tcp_->baudRate(); }
    // One RTU frame (a whole one, CRC included) per call. A frame with a
    // wrong CRC, which no module would take, is not sent and counts as written.
    int write(const char* buf, int len, qint32 timeoutMs) override;
    int read(char* buf, int len) override;
    void setArrival(std::function<void()> arrived) override { tcp_->setArrival(arrived); }

    // The transaction id of the last request sent.
    quint16 lastTransaction() const { return transaction_; }

private:
    // Takes the whole Modbus TCP frames out of in_, the reply's into rtu_.
    void takeFrames();

    std::unique_ptr<NetworkLine> tcp_;
    QString where_;
    quint16 transaction_ = 0;
    QByteArray in_;  // the gateway's bytes not yet a whole frame
    QByteArray rtu_; // the reply, as the module would have sent it, not yet read
};
