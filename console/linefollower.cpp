#include "linefollower.h"

#include "moduletext.h"

#include "ccomm.h"
#include "framecodec.h"
#include "global.h"
#include "modbusclient.h"
#include "modulecodes.h"
#include "moduleregisters.h"
#include "prompter.h"
#include "requestengine.h"

#include <QPointer>

using namespace ModuleRegisters;

LineFollower::LineFollower(const FollowServices& services, QObject* parent)
    : QObject(parent), services_(services) {
    client_ = std::make_unique<ModbusClient>(services_.comm, services_.poll, services_.time,
                                             ModbusClient::Lending::AlreadyLent);
    connect(client_.get(), &ModbusClient::sent, this, [this](const QByteArray& frame) {
        services_.monitor(tr("发送: \r\n") + FrameCodec::GetHEXString(frame));
    });
    connect(client_.get(), &ModbusClient::noise, this, [this](const QByteArray& bytes) {
        services_.monitor(tr("噪声: \r\n") + FrameCodec::GetHEXString(bytes));
    });
    connect(client_.get(), &ModbusClient::finished, this, &LineFollower::onFinished);
}

LineFollower::~LineFollower() {
    returnLine();
}

bool LineFollower::borrowLine(std::function<void()> start) {
    if (!services_.engine.LineRefusal().isEmpty())
        return false;
    lent_ = true;
    QPointer<LineFollower> self(this);
    if (!services_.engine.LendLineToDialog(lineName(), [self, start = std::move(start)] {
            if (self)
                start();
        })) {
        lent_ = false;
        return false;
    }
    return true;
}

void LineFollower::returnLine() {
    if (lent_) {
        lent_ = false;
        services_.engine.ReturnLine();
    }
}

PortLine LineFollower::portLine(const cComm& comm) {
    PortLine line;
    line.rate = Global::CodeToBaud(comm.BaudCode());
    line.stopBits = (comm.StopBitsCode() & Global::kStopBitsMask) ? 2 : 1;
    // The serial layer's parity codes: 8 odd, 24 even.
    line.parity = comm.ParityCode() == 8 ? 1 : comm.ParityCode() == 24 ? 2 : 0;
    return line;
}

PortLine LineFollower::moduleLine(quint16 baudIndex, quint16 stopBits, quint16 parity,
                                  const PortLine& port) {
    PortLine line = port;
    if (const qint32 rate = ModuleCodes::rateOfIndex(baudIndex))
        line.rate = rate;
    if (stopBits < ModuleCodes::kStopCount)
        line.stopBits = stopBits == 0 ? 1 : 2;
    if (parity < ModuleCodes::kParityCount)
        line.parity = parity;
    return line;
}

QString LineFollower::describe(const PortLine& line) {
    return tr("%1 bit/s、校验 %2、停止位 %3")
        .arg(line.rate)
        .arg(ModuleText::parity(line.parity))
        .arg(line.stopBits);
}

void LineFollower::restart() {
    if (busy())
        return;
    known_ = false;
    const auto station = ModuleCodes::roundedEntry(services_.stationText(), 1.0, 0, 255);
    if (!services_.comm.PortOpen() || !station) {
        services_.sendRestart(); // the button refuses as it always does
        return;
    }
    station_ = quint8(*station);
    // Stored settings first, while the module still answers at the old ones.
    services_.hold(true);
    step_ = Step::ReadRate;
    const bool lent = borrowLine([this] {
        // A module that does not answer gets its restart frame within a second.
        client_->setTimeout(kAnswerMs / 2);
        client_->setRetries(1);
        client_->start(ModbusRequest::read(station_, kBaudIndex, 1));
    });
    if (!lent) {
        // A scan has the line: the button's frame as it always was, no follow.
        step_ = Step::Idle;
        services_.hold(false);
        services_.sendRestart();
    }
}

void LineFollower::onFinished(const ModbusResult& r) {
    if ((r.ok() || r.status == ModbusResult::Status::Exception) && !r.reply.isEmpty())
        services_.monitor(tr("接收: \r\n") + FrameCodec::GetHEXString(r.reply));
    switch (step_) {
    case Step::Idle:
        return;
    case Step::ReadRate:
        if (!r.ok() || r.registers.isEmpty()) {
            sendAndAsk();
            return;
        }
        baudIndex_ = r.registers[0];
        step_ = Step::ReadLine;
        client_->start(ModbusRequest::read(station_, kStopBits, 2)); // stop bits, parity
        return;
    case Step::ReadLine:
        if (r.ok() && r.registers.size() == 2) {
            known_ = true;
            wanted_ =
                moduleLine(baudIndex_, r.registers[0], r.registers[1], portLine(services_.comm));
        }
        sendAndAsk();
        return;
    case Step::ReadId: {
        step_ = Step::Idle;
        returnLine();
        services_.hold(false);
        const bool answered = r.ok() && !r.registers.isEmpty();
        if (answered)
            services_.randomId(r.registers[0]);
        services_.monitor(answered ? tr("已按新参数连接") : tr("新参数下无应答"));
        emit followed(true, answered);
        return;
    }
    }
}

void LineFollower::sendAndAsk() {
    step_ = Step::Idle;
    returnLine();
    services_.hold(false);
    const PortLine port = portLine(services_.comm);
    services_.sendRestart(); // exactly the button's frame, through the window's engine
    if (!known_ || wanted_ == port || !services_.comm.PortOpen())
        return;
    const bool yes = services_.prompter.question(
        services_.parent, tr("重启模块"),
        tr("模块将以 %1 重新启动。按新参数重新打开串口？").arg(describe(wanted_)));
    if (!yes) {
        emit followed(false, false);
        return;
    }
    const int portNo = services_.comm.PortNo();
    services_.comm.CloseComm();
    services_.comm.OpenComm(portNo, wanted_.rate, wanted_.stopBits == 2 ? 1 : 0, wanted_.parity);
    services_.reopened(wanted_);
    if (!services_.comm.PortOpen()) {
        services_.monitor(tr("新参数下无应答"));
        emit followed(true, false);
        return;
    }
    // The module may still be starting: a few patient attempts, once the
    // line is free (the restart frame's reply in, or given up).
    services_.hold(true);
    step_ = Step::ReadId;
    const bool lent = borrowLine([this] {
        client_->setTimeout(kAnswerMs);
        client_->setRetries(kAttempts - 1);
        client_->start(ModbusRequest::read(station_, kRandomId, 1));
    });
    if (!lent) {
        step_ = Step::Idle;
        services_.hold(false);
        services_.monitor(tr("新参数下无应答"));
        emit followed(true, false);
    }
}
