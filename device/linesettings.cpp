/*
 * Translates PC port settings and the serial layer's codes into a module's register codes, and
 * reopens a port with them.
 */
#include "linesettings.h"

#include "ccomm.h"
#include "global.h"
#include "modulecodes.h"

LineSettings LineSettings::ofPort(qint32 rate, int stopBits, int parity) {
    LineSettings line;
    line.rate = rate;
    // 1.5 stop bits (code 1) cannot result here: 2 gives code 2, anything else 0.
    line.stopIndex = stopBits == 2 ? 2 : 0;
    line.parityIndex = parity >= 0 && parity < ModuleCodes::kParityCount ? quint16(parity) : 0;
    return line;
}

LineSettings LineSettings::ofPort(const cComm& comm) {
    // The serial layer's codes: stop bits carry 0x04 for two, parity 8 odd, 24 even.
    const int parity = comm.ParityCode() == 8 ? 1 : comm.ParityCode() == 24 ? 2 : 0;
    return ofPort(Global::CodeToBaud(comm.BaudCode()),
                  (comm.StopBitsCode() & Global::kStopBitsMask) ? 2 : 1, parity);
}

bool LineSettings::reopen(cComm& comm) const {
    // Taken before the close, so that reopening does not depend on what comm reports afterwards.
    const int port = comm.PortNo();
    comm.CloseComm();
    comm.OpenComm(port, rate, twoStopBits() ? 1 : 0, parityIndex);
    return comm.PortOpen();
}

LineSettings LineSettings::afterRestart(quint16 baudIndex, quint16 stopCode,
                                        quint16 parityCode) const {
    LineSettings line = *this;
    // A rate of 0 means no such position: the present rate stays, as wireMs divides by it.
    if (const qint32 rate = ModuleCodes::rateOfIndex(baudIndex))
        line.rate = rate;
    if (stopCode < ModuleCodes::kStopCount)
        line.stopIndex = stopCode;
    if (parityCode < ModuleCodes::kParityCount)
        line.parityIndex = parityCode;
    return line;
}
