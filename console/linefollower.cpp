#include "linefollower.h"

#include "framelog.h"
#include "linelease.h"
#include "moduletext.h"

#include "ccomm.h"
#include "modbusclient.h"
#include "moduleregisters.h"
#include "prompter.h"
#include "requestengine.h"

using namespace ModuleRegisters;

LineFollower::LineFollower(const FollowServices& services, QObject* parent)
    : QObject(parent), services_(services) {
    client_ = std::make_unique<ModbusClient>(services_.comm, services_.poll, services_.time,
                                             ModbusClient::Lending::AlreadyLent);
    // The log first, so that a reply is logged before the request that follows it.
    FrameLog::follow(*client_, this, services_.monitor);
    lease_ = std::make_unique<LineLease>(services_.engine, &LineFollower::lineName);
}

LineFollower::~LineFollower() = default;

QString LineFollower::describe(const LineSettings& line) {
    return tr("%1 bit/s、校验 %2、停止位 %3")
        .arg(line.rate)
        .arg(ModuleText::parity(line.parityIndex))
        .arg(line.portStopBits());
}

ModbusRequest LineFollower::read(quint16 address, quint16 count, int timeoutMs,
                                 int attempts) const {
    ModbusRequest request = ModbusRequest::read(station_, address, count);
    request.timeoutMs = timeoutMs;
    request.retries = attempts - 1;
    return request;
}

void LineFollower::restart() {
    if (busy())
        return;
    known_ = false;
    const auto station = services_.engine.Station();
    if (!services_.comm.PortOpen() || !station) {
        services_.sendRestart(); // the button refuses as it always does
        return;
    }
    station_ = quint8(*station);
    // Stored settings first, while the module still answers at the old ones.
    if (!ask(Step::ReadRate, read(kBaudIndex, 1, kStoredMs, kStoredAttempts)))
        services_.sendRestart(); // a scan has the line: the button's frame, no follow
}

bool LineFollower::ask(Step step, const ModbusRequest& request) {
    // The window's commands wait while the follower has the line.
    services_.hold(true);
    step_ = step;
    if (lease_->borrow(
            [this, request] { client_->submit(request, this, &LineFollower::onFinished); },
            LineLease::Refusal::Silent))
        return true;
    step_ = Step::Idle;
    services_.hold(false);
    return false;
}

void LineFollower::onFinished(const ModbusResult& r) {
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
        // stop bits, parity
        client_->submit(read(kStopBits, 2, kStoredMs, kStoredAttempts), this,
                        &LineFollower::onFinished);
        return;
    case Step::ReadLine:
        if (r.ok() && r.registers.size() == 2) {
            known_ = true;
            wanted_ = LineSettings::ofPort(services_.comm)
                          .afterRestart(baudIndex_, r.registers[0], r.registers[1]);
        }
        sendAndAsk();
        return;
    case Step::ReadId: {
        step_ = Step::Idle;
        lease_->release();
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
    lease_->release();
    services_.hold(false);
    const LineSettings port = LineSettings::ofPort(services_.comm);
    services_.sendRestart(); // exactly the button's frame, through the window's engine
    if (!known_ || wanted_.samePortAs(port) || !services_.comm.PortOpen())
        return;
    const bool yes = services_.prompter.question(
        services_.parent, tr("重启模块"),
        tr("模块将以 %1 重新启动。按新参数重新打开串口？").arg(describe(wanted_)));
    if (!yes) {
        emit followed(false, false);
        return;
    }
    const bool open = wanted_.reopen(services_.comm);
    services_.reopened(wanted_);
    if (!open) {
        services_.monitor(tr("新参数下无应答"));
        emit followed(true, false);
        return;
    }
    // The module may still be starting: a few patient attempts, once the
    // line is free (the restart frame's reply in, or given up).
    if (!ask(Step::ReadId, RestartFollow::idRequest(station_))) {
        services_.monitor(tr("新参数下无应答"));
        emit followed(true, false);
    }
}
