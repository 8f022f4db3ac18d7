// The network front ends' way onto the bus. Each client connection is a
// requester of its own; its requests go to the bus owner's queue, and each
// answer comes back to the callback of the request it answers.
//
// The bus owner answers by ticket, and may answer before submit has
// returned that ticket (a port that is not open is answered at once): such
// an answer is held until the ticket is known.
#pragma once

#include "modbusclient.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <functional>

// What the gate needs of the bus owner; BusGate::over makes it of a BusOwner.
struct BusAccess {
    std::function<quint64(int requester, const ModbusRequest& request)> submit;
    std::function<void(int requester)> forget;
};

class BusGate : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const ModbusResult& result)>;

    explicit BusGate(BusAccess access, QObject* parent = nullptr);

    // A gate onto bus (a BusOwner): its submit and forget, and its answers.
    template <class Bus> static BusGate* over(Bus& bus, QObject* parent = nullptr) {
        auto* gate = new BusGate({[&bus](int requester, const ModbusRequest& request) {
                                      return bus.submit(requester, request);
                                  },
                                  [&bus](int requester) { bus.forget(requester); }},
                                 parent);
        connect(&bus, &Bus::answered, gate, &BusGate::answered);
        return gate;
    }

    // A requester number no other client of this gate has had. They count
    // from kFirstRequester: numbers below it are left to whatever else
    // queues requests on the same bus owner.
    static constexpr int kFirstRequester = 1000;
    int newRequester() { return nextRequester_++; }

    // done runs once with the result, unless requester is forgotten first.
    void submit(int requester, const ModbusRequest& request, Done done);
    // The requester went away: its queued requests are dropped, and answers
    // to those under way are not passed on.
    void forget(int requester);

public slots:
    void answered(quint64 ticket, const ModbusResult& result);

private:
    struct Waiting {
        int requester = 0;
        Done done;
    };

    BusAccess access_;
    QHash<quint64, Waiting> waiting_;
    int nextRequester_ = kFirstRequester;
    // Answers that came while submit ran, before their tickets were known.
    bool submitting_ = false;
    QList<std::pair<quint64, ModbusResult>> early_;
};
