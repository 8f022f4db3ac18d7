/*
 * Converts between a module's register codes and a PC port's settings, and reopens a port with the
 * result.
 */
#include "linesettings.h"

#include "ccomm.h"
#include "modulecodes.h"

LineSettings LineSettings::ofPort(qint32 rate, int stopBits, int parity) {
    LineSettings line;
    line.rate = rate;
    // The code for two stop bits is 2, not 1, which would mean 1.5.
    line.stopIndex = stopBits == 2 ? 2 : 0;
    line.parityIndex = parity >= 0 && parity < ModuleCodes::kParityCount ? quint16(parity) : 0;
    return line;
}

LineSettings LineSettings::ofPort(const cComm& comm) {
    // OpenComm stores parity codes of its table only.
    const PortLine line = comm.Line().value_or(PortLine{});
    return ofPort(line.rate, line.twoStopBits() ? 2 : 1, line.moduleParity());
}

PortLine LineSettings::portLine() const {
    return {rate, 8, PortLine::parityOfModule(parityIndex).value_or(PortLine::Parity::None),
            PortLine::stopBitsOfModule(stopIndex).value_or(PortLine::StopBits::One)};
}

bool LineSettings::reopen(cComm& comm) const {
    const int port = comm.PortNo();
    comm.CloseComm();
    // OpenComm takes 1 for two stop bits, so stopIndex cannot be passed as it stands.
    comm.OpenComm(port, rate, twoStopBits() ? 1 : 0, parityIndex);
    return comm.PortOpen();
}

LineSettings LineSettings::afterRestart(quint16 baudIndex, quint16 stopCode,
                                        quint16 parityCode) const {
    // Each setting is judged by itself: from 9600 without parity, a rate position without a rate
    // and parity code 2 give 9600 with even parity.
    LineSettings line = *this;
    if (const qint32 rate = ModuleCodes::rateOfIndex(baudIndex))
        line.rate = rate;
    if (stopCode < ModuleCodes::kStopCount)
        line.stopIndex = stopCode;
    if (parityCode < ModuleCodes::kParityCount)
        line.parityIndex = parityCode;
    return line;
}
