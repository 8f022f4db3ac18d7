/*
 * Holds the one description of every command the program knows and hands it out in two ways:
 * whole, for code that walks the commands, and one at a time by name. makeTable() builds the
 * entries, cliCommands() keeps the single built copy, and findCliCommand() searches that copy and
 * returns a pointer into it. Nothing alters the table once it is built, so references and pointers
 * taken from it go on naming the same entries while the program runs. No set-up call is needed:
 * the first use of either function builds the table, whichever of them comes first.
 */
#include "commandtable.h"

namespace {

// Each entry is filled by position in CliCommand's member order: id, name, minArgs, maxArgs,
// usage, options, port, help. The two counts sit side by side as plain ints, so swapping them
// still compiles. Both bounds are inclusive: set has 2 and 3 because "station 5" is two arguments
// and "offset 3 1.5" is three. Commission stands before Serve here but after it in the Id enum, so
// an Id must not be used as an index into the list. An option shared by commands is repeated in
// each one's list, as interval is for watch, calibrate and serve, without its leading dashes.
QList<CliCommand> makeTable() {
    using P = CliCommand::Port;
    // clang-format off
    return {
        {CliCommand::Id::Ports, QStringLiteral("ports"), 0, 0,
         QStringLiteral("ports"),
         {}, P::Own,
         QStringLiteral(R"(    ports
        %2
)")},
        {CliCommand::Id::Read, QStringLiteral("read"), 1, 1,
         QStringLiteral("read temps|offsets|types|info"),
         {}, P::Opened,
         QStringLiteral(R"(    read temps|offsets|types|info
        The eight temperatures (°C; "error" for a broken sensor), offsets
        (°C), sensor types (PT100, PT1000), or the module's station address,
        baud rate, parity, stop bits, random ID and own temperature.
)")},
        {CliCommand::Id::Watch, QStringLiteral("watch"), 0, 0,
         QStringLiteral("watch [--interval S] [--count N] [--csv FILE]"),
         {QStringLiteral("interval"), QStringLiteral("count"), QStringLiteral("csv")}, P::Opened,
         QStringLiteral(R"(    watch [--interval S] [--count N] [--csv FILE]
        Temperatures every S seconds (default 1), N times (default: until
        Ctrl-C), as CSV: an ISO 8601 time and one column per channel; a
        broken sensor or a missed reply leaves an empty cell. --csv writes
        the rows to FILE instead of standard output. A port that goes away
        is said once and tried again at every interval; its rows stay empty
        until it is back.
)")},
        {CliCommand::Id::Set, QStringLiteral("set"), 2, 3,
         QStringLiteral("set offset CH VALUE | type CH NAME | station N | baud RATE | parity P | stop N"),
         {}, P::Opened,
         QStringLiteral(R"(    set offset CH VALUE     offset of channel CH (1-8) in °C, -3276.8 to 3276.7
    set type CH NAME        sensor type of CH: PT100 or PT1000
    set station N           station address, 0 to 65535 (the module takes 1-247)
    set baud RATE           1200 2400 4800 9600 19200 38400 56000 57600 115200
    set parity P            none, odd or even
    set stop N              1, 1.5 or 2
        Each write is read back and confirmed. Baud rate, parity and stop
        bits take effect when the module restarts; a new station address at
        once (the read-back goes to it). Ctrl-C lets a write under way
        finish and says whether it was made.
)")},
        {CliCommand::Id::Restart, QStringLiteral("restart"), 0, 0,
         QStringLiteral("restart"),
         {}, P::Opened,
         QStringLiteral(R"(    restart
        Restarts the module, follows it to its new line settings, and
        confirms the restart by its new random ID.
)")},
        {CliCommand::Id::Dump, QStringLiteral("dump"), 0, 1,
         QStringLiteral("dump [FILE]"),
         {}, P::Opened,
         QStringLiteral(R"(    dump [FILE]
        The whole configuration as JSON (to FILE, or standard output; a
        file is replaced whole, a FIFO or device is written in place):
          {"format": "velkor-module-configuration", "version": 1,
           "station": 1, "randomId": 4660, "baud": 9600, "parity": "none",
           "stopBits": "1",
           "channels": [{"channel": 1, "offset": 0, "type": "PT100"}, ...]}
        Fields other than format and version may be left out of a file
        that is applied; stopBits may also be the number 1, 1.5 or 2.
)")},
        {CliCommand::Id::Apply, QStringLiteral("apply"), 1, 1,
         QStringLiteral("apply FILE [--dry-run] [--restart] [--station-too]"),
         {QStringLiteral("dry-run"), QStringLiteral("restart"), QStringLiteral("station-too")}, P::Opened,
         QStringLiteral(R"(    apply FILE [--dry-run] [--restart] [--station-too]
        Writes what differs from FILE (at most 1 MiB): sensor types,
        offsets, station address, then the line settings; with --restart
        restarts the module afterwards. Then reads everything back and
        prints what changed. --dry-run only prints what would be written.
        A station address in FILE other than the module's is written only
        with --station-too, or after a yes at a terminal; otherwise the
        station is left alone, and that is said. Ctrl-C, or a write that
        fails, stops after the write under way; the changes made and not
        made are printed.
)")},
        {CliCommand::Id::Diff, QStringLiteral("diff"), 1, 2,
         QStringLiteral("diff FILE [FILE2]"),
         {}, P::Own,
         QStringLiteral(R"(    diff FILE [FILE2]
        What differs between the module and FILE (the registers FILE
        names), or between two files: one line per register, its name and
        the two values, tab-separated. Exit status 0 when nothing differs,
        4 when something does.
)")},
        {CliCommand::Id::Calibrate, QStringLiteral("calibrate"), 0, 0,
         QStringLiteral("calibrate --ref T [--channels LIST] [--samples N] [--interval S] [--yes] [--record FILE]"),
         {QStringLiteral("interval"), QStringLiteral("ref"), QStringLiteral("channels"), QStringLiteral("samples"), QStringLiteral("yes"), QStringLiteral("record")}, P::Own,
         QStringLiteral(R"(    calibrate --ref T [--channels LIST] [--samples N] [--interval S] [--yes]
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
)")},
        {CliCommand::Id::Scan, QStringLiteral("scan"), 0, 0,
         QStringLiteral("scan [--ports LIST] [--rates LIST] [--stations RANGE] [--turnaround MS] [--latency MS]"),
         {QStringLiteral("ports"), QStringLiteral("rates"), QStringLiteral("stations"), QStringLiteral("turnaround"), QStringLiteral("latency")}, P::Own,
         QStringLiteral(R"(    scan [--ports LIST] [--rates LIST] [--stations RANGE] [--turnaround MS]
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
)")},
        {CliCommand::Id::Commission, QStringLiteral("commission"), 0, 0,
         QStringLiteral("commission --template FILE --plan PLAN.csv --report REPORT.csv [--yes] [--dry-run] [--labels FILE.pdf [--labels-all] [--labels-start N]] [--records DIR]"),
         {QStringLiteral("template"), QStringLiteral("plan"), QStringLiteral("report"), QStringLiteral("yes"), QStringLiteral("labels"),
          QStringLiteral("labels-all"), QStringLiteral("labels-start"), QStringLiteral("records"), QStringLiteral("dry-run")},
         P::Own,
         QStringLiteral(R"(    commission --template FILE --plan PLAN.csv --report REPORT.csv [--yes]
               [--dry-run] [--labels FILE.pdf [--labels-all] [--labels-start N]]
               [--records DIR]
        Configures factory-fresh modules one after another on a bench jig.
        PLAN.csv has a header row and a module to a row: station (1-247,
        required), tag (free text), and overrides named as in a dump: baud,
        parity, stopBits, ch1Type..ch8Type, ch1Offset..ch8Offset; an empty
        cell keeps the template's value. FILE is a configuration as dump
        writes it; its station is ignored. For each row REPORT.csv does not
        hold as done: waits for a module answering station 0 at the -b,
        --parity and --stop settings (default 9600 8N1), reads it, writes
        the template, the row's station and overrides, restarts it and
        follows it to its new line settings, reads it all back (it must
        match), and reads its temperatures once (a broken sensor is a
        warning). Each module handled appends a row to REPORT.csv: time,
        station, tag, result (ok or failed), reason, random ID, line
        settings, the eight readings and warnings (written before the
        readings, completed after). The next module put in, told apart by
        its random ID, gets the next row at once. A failed module leaves
        its row to the next module, and to a rerun, which also finds a
        module left unfinished at its row's station and settings, by the
        random ID in REPORT.csv, and finishes it. PLAN.csv may be
        separated by semicolons, or name its separator in a first line
        "sep=;" as Excel writes it; an offset beyond 10 °C either way is a
        warning to confirm (or --yes). --dry-run checks the files and lists
        the rows left, without a jig. A plan with duplicate
        or invalid stations, unknown columns or bad values is refused with
        its line number before anything is written. Asks before starting
        (--yes starts without asking; without a terminal, --yes is needed).
        Ctrl-C lets the write under way finish; the module is reported as
        unfinished. --labels writes an A4 sheet of labels (3 x 8 a page) for
        the modules done in this run (--labels-all: every module REPORT.csv
        holds done), from label N of a partly used sheet (--labels-start,
        1-24, default 1): station, tag, the date it was commissioned, and a
        QR code holding station, tag, random ID and line settings as JSON.
        --records writes DIR/STATION-TAG.json for each module done (the
        configuration read back, temperatures, random ID, time and program
        version) and a one-page PDF certificate of the same beside it; the
        tag's characters that cannot be in a file name become _. Exit
        status 0 once every row is done.
)")},
        {CliCommand::Id::Serve, QStringLiteral("serve"), 0, 0,
         QStringLiteral("serve --stations LIST [--interval S] [--metrics HOST:PORT] "
                        "[--mqtt mqtt://HOST:PORT] [--mqtt-prefix P] [--name NAME] "
                        "[--modbus-tcp HOST:PORT] [--share HOST:PORT] [--read-only] "
                        "[--write-from CIDRS] [--max-clients N] [--client-idle S] "
                        "[--gateway-timeout MS] [--config FILE]"),
         {QStringLiteral("stations"), QStringLiteral("interval"), QStringLiteral("metrics"),
          QStringLiteral("mqtt"), QStringLiteral("mqtt-prefix"), QStringLiteral("modbus-tcp"),
          QStringLiteral("share"), QStringLiteral("read-only"), QStringLiteral("gateway-timeout"),
          QStringLiteral("config"), QStringLiteral("name"), QStringLiteral("write-from"),
          QStringLiteral("max-clients"), QStringLiteral("client-idle"), QStringLiteral("mqtt-ca"),
          QStringLiteral("mqtt-cert"), QStringLiteral("mqtt-key"), QStringLiteral("mqtt-user"),
          QStringLiteral("mqtt-password-file"), QStringLiteral("web-config")},
         P::Opened,
         QStringLiteral(R"(    serve --stations LIST [--interval S] [--metrics HOST:PORT]
          [--mqtt mqtt://HOST:PORT] [--mqtt-prefix P] [--name NAME]
          [--modbus-tcp HOST:PORT] [--share HOST:PORT] [--read-only]
          [--write-from CIDRS] [--max-clients N] [--client-idle S]
          [--gateway-timeout MS] [--config FILE]
        Owns the bus: reads the temperatures of every station of LIST every
        S seconds (default 1; 0: back to back), one request at a time, and
        feeds what it reads to monitoring. A station that misses two polls
        (no reply, a damaged one, or no poll for two intervals) is down and
        is asked again every 10 s, so a dead module never holds up the
        others; a cycle the line cannot carry is said once.
        --metrics serves Prometheus text at http://HOST:PORT/metrics
        (velkor_temperature_celsius, velkor_sensor_fault, velkor_module_up,
        velkor_last_poll_timestamp_seconds, velkor_requests_total,
        velkor_client_requests_total, velkor_round_trip_seconds,
        velkor_poll_cycle_seconds); a down station's temperatures are left
        out. http://HOST:PORT/ is a status page (Chinese or English after
        the browser's language): each station up or down, the age of its
        last poll, its temperatures, sensor faults and errors, and the
        connected clients; /api/status is the same as JSON.
        --mqtt publishes to a broker: PREFIX/STATION/chN (retained; the
        temperature, or "error" for a broken sensor), PREFIX/STATION/status
        (once known) and PREFIX/status (online, offline; the latter also as
        the Last Will), and Home Assistant discovery with unique_ids
        velkor_NAME_STATION_chN. PREFIX defaults to velkor/NAME; NAME
        (letters, digits, _ and -) defaults to the host name and the port's
        stable name, its serial-by-id link where it has one.
        mqtts://HOST[:PORT] (8883) speaks TLS only, checking the broker against --mqtt-ca FILE (default: the
        system's store); --mqtt-cert FILE and --mqtt-key FILE (not
        encrypted) give a client certificate. --mqtt-user NAME (or
        mqtt://NAME@HOST) logs in with the first line of
        --mqtt-password-file FILE; a password is never taken on the command
        line, and over plain mqtt:// only to this machine.
        --web-config FILE locks --metrics and the status page as
        Prometheus' exporters do (their web config YAML): https only with
        tls_server_config (cert_file, key_file, client_ca_file,
        client_auth_type), and basic_auth_users with bcrypt hashes; a bad
        file is refused with its line.
        --modbus-tcp is a Modbus TCP gateway (the unit id is the station),
        --share the same queue as raw Modbus RTU over TCP, for
        velkor-console (a tcp:// port) and velkor-cli -p tcp://HOST:PORT.
        Their requests go between the polls, at most one between two, and
        only as the polls leave time; each is tried once and waits MS for
        its reply (--gateway-timeout, default 300). A request to a down
        station is answered at once (Modbus TCP: exception 0B). Function
        04 reads the temperatures (0x0028-0x002F) as 03 does.
        Reads are open to every client; writes only from the subnets of
        --write-from (e.g. 127.0.0.1/32,192.168.1.0/24; default loopback),
        none with --read-only, and never to station 0: a refused write
        gets exception 01. Each of the two takes at most --max-clients
        clients (default 32) and closes one silent for --client-idle
        seconds (default 60; 0 never). --config FILE reads the
        options from "key = value" lines (port = COM9, stations = 1-8,
        read-only = true, gateway-timeout = 300, rs485 = kernel).
        %6
)")},
    };
    // clang-format on
}

} // namespace

// Returns a reference to the one shared list, not a list of the caller's own, so an address taken
// from an element outlives the call; findCliCommand() depends on that. Bind the result to a const
// reference or loop over the call directly. Storing it in a non-const QList first would make Qt
// detach that copy when a range-for walks it, copying the entries and giving them addresses that
// die with the copy. The order of the list is the order the entries are written in makeTable(), so
// moving an entry there moves it for everything that walks the list.
const QList<CliCommand>& cliCommands() {
    // A static local is built when control first reaches it and then kept, so makeTable() runs
    // once however many lookups follow. The language makes that first run safe against two threads
    // arriving together, and also lets another global's constructor call this before main(), which
    // a namespace-scope table could not promise because the order of initialisation between source
    // files is not fixed. The const matters too: with no mutable access the list cannot grow or
    // reallocate, and that is what keeps the element addresses handed out by findCliCommand()
    // valid.
    static const QList<CliCommand> table = makeTable();
    // The reference is sound only because table is static; with an ordinary local it would dangle
    // as soon as the function returned. It ends with the table itself, which is destroyed with the
    // other static objects at program exit, so a destructor that runs during exit should not count
    // on reaching the commands through a reference it saved earlier.
    return table;
}

// Walks the table from the front and stops at the first entry whose name matches, so "dump" is
// found at the sixth step, after ports, read, watch, set and restart, and the caller can then read
// its limits of 0 and 1 arguments. With a dozen entries a linear search costs nothing noticeable,
// and no second index has to be kept in step with the table. The result points into the shared
// table: the caller does not own it, must not delete it, and may keep it without copying the
// entry. An empty name matches nothing, since no entry has one.
const CliCommand* findCliCommand(const QString& name) {
    // The loop variable has to be a reference. Taken by value, c would be a copy that lives for
    // one pass, and the address returned below would point at a dead object. Because the list is
    // const, the loop uses const iterators and does not make QList detach, so c is the element in
    // the shared table itself.
    for (const CliCommand& c : cliCommands()) {
        // QString's == compares whole strings with case, so "Watch" and "cal" match nothing, while
        // "watch" and "calibrate" do; there is no trimming and no completing of abbreviations. The
        // names in the table are all different, which is why stopping at the first match is
        // enough. If a new entry reused a name, the later of the two could never be reached from
        // here, though it would still be in the list cliCommands() returns.
        if (c.name == name)
            return &c;
    }
    // Reached only after every entry has been compared, so a null result means the name is no
    // command, not that the table was not ready: cliCommands() builds it before the loop starts.
    // Callers have to test for null before reading a field, above all when the name comes straight
    // from what the user typed. No message is given here, which leaves the wording of the error to
    // the caller.
    return nullptr;
}
