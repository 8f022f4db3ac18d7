/*
 * Builds the help page of the command line from a fixed head, the help entry of each command in
 * the table, and a fixed tail with options, adapter notes, exit statuses and examples. The pieces
 * are joined first, with numbered markers still in them, and the markers are then filled in one
 * step with wording that depends on the platform. That wording comes from cliHelpWords(), defined
 * here for systems other than Windows.
 */
#include "clioptions.h"
#include "commandtable.h"

// The markers are filled by a single arg() call with several arguments, which does not search the
// inserted words for further markers. Qt gives the first argument to the lowest-numbered marker
// present, the second to the next, and so on. All of %1 to %6 must therefore occur somewhere in
// the joined text: if %2 vanished from the command entries, %3 would receive the port listing and
// the later ones would shift as well.
QString cliHelpText() {
    const CliHelpWords words = cliHelpWords();
    // The raw string opens directly after the parenthesis so that the page does not start with an
    // empty line. A percent sign followed by a digit, here or in a command's entry, is taken for a
    // marker.
    QString text = QStringLiteral(R"(NAME
    velkor-cli - read, configure, back up and find Velkor temperature modules

SYNOPSIS
    velkor-cli [OPTIONS] COMMAND [ARGUMENTS]

DESCRIPTION
    Talks Modbus RTU to a Velkor eight-channel temperature module on an RS-485
    line, one request at a time. It knows the module's registers, scales,
    sensor types and rules, so it reads degrees and names, not raw numbers.
    Ports are numbered as in velkor-console: %1
    Data goes to standard output, messages to standard error.

COMMANDS
)");
    // The entries are appended as they stand, in table order, and must be in the text before arg()
    // runs, since their own markers are filled there too.
    for (const CliCommand& command : cliCommands())
        text += command.help;
    // The line break that opens this piece sets the options apart from the last command. %4
    // completes the row for status 130, and %5 is the port in the second example.
    text += QStringLiteral(R"(
OPTIONS
    -p, --port COMn|DEVICE|URL
                            the port (default: the one the console last opened);
                            a device server as rfc2217://HOST:PORT (RFC 2217:
                            the line settings travel) or tcp://HOST:PORT (raw);
                            a Modbus TCP gateway as modbus-tcp://HOST[:PORT]
                            (port 502 unless given)
    -b, --baud RATE         bit rate of the port (default 9600); one a PC
                            port runs at
        --parity P          none, even or odd (default none)
        --stop N            stop bits of the port, 1 or 2 (default 1)
        --rs485 MODE        who switches the RS-485 direction: adapter (by
                            itself; the default), kernel (Linux's RS-485
                            mode of the UART's driver), rts or rts-low (this
                            program raises or lowers RTS to send, and
                            releases it once the transmitter is empty)
        --rts-delay B,A     with kernel, rts or rts-low: ms to wait after
                            switching before sending, and after the last
                            byte before switching back (each 0 to 100)
    -s, --station N         station address, 0 to 247 (default 1); at 0
                            whichever module is on the line answers reads
        --timeout MS        wait for a reply (default 1000; scan: by rate)
        --retries N         further attempts on silence or a damaged reply
                            (default 2; scan: 0)
        --json              JSON on standard output
    -v, --verbose           every frame on standard error, in hex
    -h, --help              this text
        --version           the version

ADAPTERS
    Many two-wire RS-485 adapters send back every byte they send, ahead of
    the module's reply. velkor-cli recognises that echo by itself and leaves
    it out of every reply; -v says when a port's adapter echoes. An echo is
    never taken for an answer: a scan that hears only echoes says so. Up to
    three stray bytes (a bus without bias resistors) before a whole reply
    are taken for noise. USB adapters hand received bytes over in bursts set
    by a latency timer (16 ms on FTDI chips): velkor-cli asks the serial
    driver for low latency where it takes it.

EXIT STATUS
    0  done
    1  no reply, a damaged reply, the port would not open, no channel
       could be calibrated, or output that could not be written
    2  usage: a wrong command, option or value (nothing was sent)
    3  the module refused a request (a Modbus exception)
    4  a value read back differs from the one written, or a calibration
       check failed
    130  %4

EXAMPLES
    velkor-cli -p COM9 read temps
    velkor-cli -p %5 -b 19200 -s 3 read info --json
    velkor-cli -p COM9 set offset 2 -0.4
    velkor-cli -p COM9 watch --interval 2 --count 30 --csv run.csv
    velkor-cli -p COM9 dump > module.json
    velkor-cli -p COM10 apply module.json --dry-run
    velkor-cli -p COM10 apply other-module.json --station-too
    velkor-cli scan --ports COM1-COM16
    velkor-cli scan --ports COM9 --rates 9600 --stations 1-10
    velkor-cli -p COM9 calibrate --ref 25.0 --channels 1-4 --yes
)");
    // The commands' entries hold %2 (ports), %3 (calibrate) and %6 (serve).
    return text.arg(words.numbering, words.portsListed, words.record, words.interrupted,
                    words.devicePort, words.serveEnd);
}

#ifndef Q_OS_WIN // Windows: clihelp_win.cpp
// Wording for systems other than Windows. The condition around it keeps a Windows build from
// defining the function twice.
CliHelpWords cliHelpWords() {
    // The values are matched to the members of CliHelpWords by position, so their order has to
    // follow the declaration there. Each text starts in the middle of a line, where its marker
    // stands, and carries the indentation of its later lines itself: four spaces for the
    // description, eight for the command entries. A marker that is moved to another depth needs
    // these spaces changed with it.
    return {
        QStringLiteral("COMn links in the console's\n"
                       "    ports folder (~/.config/velkor-console/ports/) pin numbers, and the\n"
                       "    other serial devices take the rest."),
        QStringLiteral("The port numbers with their device paths and descriptions; with -v\n"
                       "        also an FTDI adapter's latency timer and how to lower it, and\n"
                       "        whether the driver has an RS-485 mode (--rs485 kernel)."),
        QStringLiteral("~/.local/share/velkor-console/calibration.jsonl"),
        QStringLiteral("interrupted (SIGINT or SIGTERM) while changing the module"),
        QStringLiteral("/dev/ttyUSB0"),
        QStringLiteral("SIGTERM or SIGINT ends the exchange under way, publishes offline\n"
                       "        for every station and the bus, waits up to 2 s for the broker\n"
                       "        to have them, and exits 0. Linux only."),
    };
}
#endif
