#include "clioptions.h"

QString cliHelpText() {
    const CliHelpWords words = cliHelpWords();
    return QStringLiteral(R"(NAME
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
    ports
        %2
    read temps|offsets|types|info
        The eight temperatures (°C; "error" for a broken sensor), offsets
        (°C), sensor types (PT100, PT1000), or the module's station address,
        baud rate, parity, stop bits, random ID and own temperature.
    watch [--interval S] [--count N] [--csv FILE]
        Temperatures every S seconds (default 1), N times (default: until
        Ctrl-C), as CSV: an ISO 8601 time and one column per channel; a
        broken sensor or a missed reply leaves an empty cell. --csv writes
        the rows to FILE instead of standard output. A port that goes away
        is said once and tried again at every interval; its rows stay empty
        until it is back.
    set offset CH VALUE     offset of channel CH (1-8) in °C, -3276.8 to 3276.7
    set type CH NAME        sensor type of CH: PT100 or PT1000
    set station N           station address, 0 to 65535 (the module takes 1-247)
    set baud RATE           1200 2400 4800 9600 19200 38400 56000 57600 115200
    set parity P            none, odd or even
    set stop N              1, 1.5 or 2
        Each write is read back and confirmed. Baud rate, parity and stop
        bits take effect when the module restarts; a new station address at
        once (the read-back goes to it). Ctrl-C lets a write under way
        finish and says whether it was made.
    restart
        Restarts the module, follows it to its new line settings, and
        confirms the restart by its new random ID.
    dump [FILE]
        The whole configuration as JSON (to FILE, or standard output; a
        file is replaced whole, a FIFO or device is written in place):
          {"format": "velkor-module-configuration", "version": 1,
           "station": 1, "randomId": 4660, "baud": 9600, "parity": "none",
           "stopBits": "1",
           "channels": [{"channel": 1, "offset": 0, "type": "PT100"}, ...]}
        Fields other than format and version may be left out of a file
        that is applied; stopBits may also be the number 1, 1.5 or 2.
    apply FILE [--dry-run] [--restart] [--station-too]
        Writes what differs from FILE (at most 1 MiB): sensor types,
        offsets, station address, then the line settings; with --restart
        restarts the module afterwards. Then reads everything back and
        prints what changed. --dry-run only prints what would be written.
        A station address in FILE other than the module's is written only
        with --station-too, or after a yes at a terminal; otherwise the
        station is left alone, and that is said. Ctrl-C, or a write that
        fails, stops after the write under way; the changes made and not
        made are printed.
    diff FILE [FILE2]
        What differs between the module and FILE (the registers FILE
        names), or between two files: one line per register, its name and
        the two values, tab-separated. Exit status 0 when nothing differs,
        4 when something does.
    calibrate --ref T [--channels LIST] [--samples N] [--interval S] [--yes]
              [--record FILE]
        With the sensors at a known temperature T (°C; or one per channel,
        comma-separated), reads each channel N times (default 5) S seconds
        apart (default 1), and works out the offset that makes it read T.
        Channels with a broken sensor, samples spreading more than 0.5 °C,
        or an offset beyond -12.8 to 12.7 are refused. Shows the table and
        asks before writing (--yes writes without asking; without a
        terminal, --yes is needed). Then reads the temperatures once, writes
        the offsets, reads them back, reads the temperatures again and shows
        each residual against T beside the drift since the measure. The
        check fails when a reading did not move by its offset change, or
        when the temperature moved by more than the measure's own trend
        explains (by over 0.1 °C plus the spread). Each run appends a JSON
        line to FILE (default %3)
        with the old offsets, to restore them with set offset. Ctrl-C while
        writing stops after the write under way; the record is marked
        "interrupted" (or "failed"), and the old offsets are printed. A
        record that cannot be written is printed on standard error instead,
        and the exit status is 1. T takes a decimal point: 25.0, not 25,0.
    scan [--ports LIST] [--rates LIST] [--stations RANGE] [--turnaround MS]
         [--latency MS]
        Finds modules: tries each port (default: the -p port, else every
        port that opens) at each rate (default: the -b rate, else every rate
        the module can run at) with the read the console's search sends to
        station 0, or with --stations to every station of RANGE. One line
        per module found: port, rate, station. A listed port that does not
        open is named with -v. With --stations, a station's reply must start
        within --turnaround MS (default 20) after the request has left the
        adapter, plus --latency MS, the time a USB adapter holds received
        bytes back (default: an FTDI adapter's latency timer, else 0).

OPTIONS
    -p, --port COMn|DEVICE|URL
                            the port (default: the one the console last opened);
                            a device server as rfc2217://HOST:PORT (RFC 2217:
                            the line settings travel) or tcp://HOST:PORT (raw)
    -b, --baud RATE         bit rate of the port (default 9600); one a PC
                            port runs at
        --parity P          none, even or odd (default none)
        --stop N            stop bits of the port, 1 or 2 (default 1)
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
)")
        .arg(words.numbering, words.portsListed, words.record, words.interrupted, words.devicePort);
}

#ifndef Q_OS_WIN // Windows: clihelp_win.cpp
CliHelpWords cliHelpWords() {
    return {
        QStringLiteral("COMn links in the console's\n"
                       "    ports folder (~/.config/velkor-console/ports/) pin numbers, and the\n"
                       "    other serial devices take the rest."),
        QStringLiteral("The port numbers with their device paths and descriptions; with -v\n"
                       "        also an FTDI adapter's latency timer and how to lower it."),
        QStringLiteral("~/.local/share/velkor-console/calibration.jsonl"),
        QStringLiteral("interrupted (SIGINT or SIGTERM) while changing the module"),
        QStringLiteral("/dev/ttyUSB0"),
    };
}
#endif
