// The line settings a module listens and answers with, as its registers
// code them (a position in the rate list, stop-bit and parity codes), and
// what a PC port makes of them.
#pragma once

#include "portline.h"

#include <QtGlobal>

class cComm;

struct LineSettings {
    qint32 rate = 9600;
    quint16 stopIndex = 0;   // the stop-bit register's code: 0 = 1, 1 = 1.5, 2 = 2
    quint16 parityIndex = 0; // the parity register's code: 0 none, 1 odd, 2 even

    // A PC port's settings: stopBits 1 or 2, parity 0 none, 1 odd, 2 even.
    static LineSettings ofPort(qint32 rate, int stopBits, int parity);
    // The settings an open connection was opened with.
    static LineSettings ofPort(const cComm& comm);
    // Closes comm and opens the same port again at these settings (1.5 stop
    // bits as two); whether it is open.
    bool reopen(cComm& comm) const;

    // 1.5 stop bits do not exist with 8 data bits on a PC port; a PC set to
    // two stop bits hears such a module, so 1.5 counts as two.
    bool twoStopBits() const { return stopIndex != 0; }
    // The stop bits a PC port is set to: 1 or 2.
    int portStopBits() const { return twoStopBits() ? 2 : 1; }
    // The same with 8 data bits, as a PC port's line; a code the module
    // does not define counts as none, or one stop bit.
    PortLine portLine() const;
    // Start bit, 8 data bits, the parity bit if any, the stop bits.
    int bitsPerByte() const { return portLine().bitsPerByte(); }
    // Milliseconds that bytes take on the line.
    double wireMs(qsizetype bytes) const { return portLine().wireMs(bytes); }

    // What a module at these settings comes back with after a restart, when
    // its registers hold baudIndex, stopCode and parityCode: a rate-list
    // position without a rate, or a code the module does not define, leaves
    // that setting as it is.
    LineSettings afterRestart(quint16 baudIndex, quint16 stopCode, quint16 parityCode) const;

    // Whether a PC port at one hears a module at the other (1.5 and 2 stop
    // bits are the same to a port).
    bool samePortAs(const LineSettings& other) const {
        return rate == other.rate && twoStopBits() == other.twoStopBits() &&
               parityIndex == other.parityIndex;
    }
    bool operator==(const LineSettings&) const = default;
};
