// Modbus TCP onto the bus: each client's requests are queued on the bus
// owner, the unit id naming the station, and answered with the module's
// reply. The frames are Modbus TCP's (mbap.h).
#pragma once

#include "frontend.h"
#include "mbap.h"

class ModbusTcpServer : public FrontEnd {
    Q_OBJECT
public:
    using FrontEnd::FrontEnd;

protected:
    BusConnection* connection(QTcpSocket* socket, BusGate& gate) override;
};
