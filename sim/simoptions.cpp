/*
 * Turns the command line into a ParsedOptions: settings for a run, the help text, or one error
 * message. parseSimOptions declares the options, has QCommandLineParser split the arguments, then
 * checks them group by group and returns at the first problem. The helpers before it each read one
 * kind of value and report a refusal as an empty optional or a non-empty message. The order
 * counts: the jig and the station list are settled before the turnarounds and --flap, which are
 * checked against them, and clashes between faults come last. The describe functions go the other
 * way, from settings back to option text.
 */
#include "simoptions.h"

#include "modbus.h"
#include "modulebus.h"
#include "modulecodes.h"
#include "portdirectory.h"

#include <QCommandLineParser>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <limits>
#include <utility>

using namespace ModuleRegisters;

namespace {

// Sets only the outcome and the message, so settings read before the error do not reach the
// caller.
ParsedOptions failed(const QString& message) {
    ParsedOptions parsed;
    parsed.outcome = ParsedOptions::Outcome::Error;
    parsed.text = message;
    return parsed;
}

// Both bounds belong to the range, and blanks around the number are dropped. Empty text, "5x" and
// a number too big for int all make toInt report failure, so they give nothing, just as a number
// out of range does. The caller words the message, since only it knows the option.
std::optional<int> wholeNumber(const QString& text, int low, int high) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// "CH3", "ch3" or "3".
std::optional<int> channel(QString text) {
    // Trimmed before the prefix is looked for, so " CH3" is recognised; wholeNumber trims once
    // more, so "CH 3" is 3 as well. "CH" alone leaves an empty string, which is no number and is
    // refused.
    text = text.trimmed();
    if (text.startsWith(QLatin1String("CH"), Qt::CaseInsensitive))
        text = text.mid(2);
    return wholeNumber(text, 1, kChannels);
}

// "3,7" or "1-4,9": the stations in ascending order, or nothing with the
// reason in error.
std::optional<QList<quint8>> stationList(const QString& text, QString* error) {
    // One bit for each address, with the address itself as the index, hence the + 1 in the size.
    // It finds duplicates and sorts in one go: "7,3" comes out as 3, 7.
    std::bitset<Modbus::kMaxStation + 1> listed;
    for (const QString& item : text.split(u',')) {
        // The part before the first dash, or the whole item if it has none: "1-4" starts at 1, "9"
        // at 9.
        const auto low =
            wholeNumber(item.section(u'-', 0, 0), Modbus::kMinStation, Modbus::kMaxStation);
        // Everything after the first dash counts as the upper end, so "1-4-6" leaves "4-6", which
        // is no number and is refused. An item without a dash is a range of one station.
        const auto high =
            item.contains(u'-')
                ? wholeNumber(item.section(u'-', 1), Modbus::kMinStation, Modbus::kMaxStation)
                : low;
        // An empty item, as in "3,,7" or after a trailing comma, ends up here too. A backward
        // range such as "4-1" is refused rather than turned round.
        if (!low || !high || *high < *low) {
            *error = QStringLiteral("--stations: '%1' is neither a station from %2 to %3 nor a "
                                    "range of them like 1-4.")
                         .arg(item.trimmed())
                         .arg(int(Modbus::kMinStation))
                         .arg(int(Modbus::kMaxStation));
            return std::nullopt;
        }
        for (int station = *low; station <= *high; ++station) {
            // Ranges that overlap count as duplicates: "1-4,3" is refused at 3, since two modules
            // cannot start at one address.
            if (listed[size_t(station)]) {
                *error = QStringLiteral("--stations lists station %1 twice.").arg(station);
                return std::nullopt;
            }
            listed[size_t(station)] = true;
        }
    }
    // Checked after the last item, so that the message can give the full count and not just the
    // point where the limit was passed.
    if (listed.count() > size_t(ModuleBus::kMaxModules)) {
        *error = QStringLiteral("--stations lists %1 modules; a bus takes at most %2.")
                     .arg(listed.count())
                     .arg(ModuleBus::kMaxModules);
        return std::nullopt;
    }
    // Walking the addresses upwards gives the ascending order by which each module gets its place,
    // and with it its seed. The list has at least one entry: split() returns at least one item,
    // and each item that passes sets a bit. parseSimOptions relies on that when it takes the first
    // station.
    QList<quint8> stations;
    for (int station = Modbus::kMinStation; station <= Modbus::kMaxStation; ++station) {
        if (listed[size_t(station)])
            stations << quint8(station);
    }
    return stations;
}

// "2" or "2,4" from each --locked-plug given: the modules to lock by the
// order they are plugged in, ascending; or nothing with the reason in error.
std::optional<QList<int>> plugList(const QStringList& lists, QString* error) {
    // A list and not a bitset as in stationList: a plug number has no upper bound but that of int,
    // so duplicates are searched for instead.
    QList<int> numbers;
    // Repeating the option and giving a comma list come to the same: "4" and "2,1" together give
    // 1, 2, 4. A number that stands in two of the lists is a duplicate just as within one.
    for (const QString& list : lists) {
        for (const QString& item : list.split(u',')) {
            const auto number = wholeNumber(item, 1, std::numeric_limits<int>::max());
            if (!number) {
                *error = QStringLiteral("--locked-plug: '%1' is not a module's number in the "
                                        "order they are plugged in, 1 for the first.")
                             .arg(item.trimmed());
                return std::nullopt;
            }
            if (numbers.contains(*number)) {
                *error = QStringLiteral("--locked-plug lists module %1 twice.").arg(*number);
                return std::nullopt;
            }
            numbers << *number;
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// In tenths, so 100 degrees either way. The help and the refusal in readSensorErrors write the
// range out as text and have to change with it. It must also stay within qint16, which the errors
// are stored in.
constexpr int kMaxSensorErrorTenths = 1000;
// In tenths, so 5 degrees; the help and the error message of --temp-noise write that number out
// too.
constexpr int kMaxNoiseTenths = 50;

// Degrees to the tenth, within +-maxTenths: "1.5", "-0.7", "2", "1.50", by
// the rule of every value in tenths: finer ones ("1.55") rounded half to even.
std::optional<int> tenthsOf(const QString& text, int maxTenths) {
    // The factor turns degrees into tenths, and the bounds are handed over in tenths as well:
    // "1.5" becomes 15. Within such bounds the cast to int loses nothing.
    const auto tenths = ModuleCodes::roundedEntry(text, 10.0, -maxTenths, maxTenths);
    return tenths ? std::optional<int>(int(*tenths)) : std::nullopt;
}

// "CH2=1.5,5=-0.7" from each --sensor-error given, into errors; an empty
// string, or the reason it is refused.
QString readSensorErrors(const QStringList& lists, std::array<qint16, kChannels>& errors) {
    // Kept apart from errors because 0 is a value one may give: after "CH2=0" the array looks
    // untouched, yet a second CH2 must still be refused.
    std::bitset<kChannels> given;
    // Does nothing when the option was not given: errors stays as it was and the empty string at
    // the end means success. So the caller need not ask first whether the option is set.
    for (const QString& list : lists) {
        for (const QString& item : list.split(u',')) {
            if (!item.contains(u'='))
                return QStringLiteral("--sensor-error: '%1' is not CHn=degrees, e.g. CH2=1.5.")
                    .arg(item.trimmed());
            // Split at the first '=' only: "CH2=1.5" gives "CH2" and "1.5", while a second '='
            // stays in the value and is left to tenthsOf to judge.
            const QString name = item.section(u'=', 0, 0);
            const QString value = item.section(u'=', 1);
            const auto number = channel(name);
            if (!number)
                return QStringLiteral("--sensor-error: '%1' is not a channel CH1 to CH8.")
                    .arg(name.trimmed());
            // Channels count from 1, the array from 0. channel() has already limited the number to
            // 1 to kChannels, so the index is in range.
            const size_t at = size_t(*number - 1);
            if (given[at])
                return QStringLiteral("--sensor-error gives CH%1 twice.").arg(*number);
            given[at] = true;
            const auto tenths = tenthsOf(value, kMaxSensorErrorTenths);
            if (!tenths)
                return QStringLiteral("--sensor-error: CH%1's '%2' is not a number of degrees "
                                      "from -100 to 100.")
                    .arg(QString::number(*number), value.trimmed());
            // Written as the items are read, so a refusal further on leaves errors partly filled;
            // the caller must drop the setup then, as parseSimOptions does.
            errors[at] = qint16(*tenths);
        }
    }
    return {};
}

// The help of --split writes this limit out as 10000, while the error message inserts the
// constant, so a change here needs one there.
constexpr int kMaxSplitMs = 10'000;
// FTDI's latency timer goes up to 255 ms; other chips' are coarser.
constexpr int kMaxUsbLatencyMs = 1000;
// ReplyFaults makes all these bytes in one go, so this also bounds the memory for them. Paced at
// 9600 bit/s with 10 bits a byte, a million bytes take about 1042 s, over 17 minutes.
constexpr int kMaxFloodBytes = 1'000'000;
// A day: spells longer than that are no longer flapping but an outage.
constexpr int kMaxFlapSeconds = 86'400;
// Holds for --reply-delay as well, since both options go through readTurnarounds; the help of
// --reply-delay writes 10000 out by hand.
constexpr int kMaxTurnaroundMs = 10'000;
constexpr int kMaxLateEvery = 1'000'000;
constexpr int kMaxLateMs = 10'000;

QString stationsText(const QList<quint8>& stations) {
    QStringList listed;
    for (const quint8 each : stations)
        listed << QString::number(each);
    return listed.join(QStringLiteral(", "));
}

// A time for every module, for the modules at some stations, or both.
struct Turnarounds {
    // Optional, so that a time of 0 that was given differs from none given: "0,40" is refused as
    // two times for every module, although the first is 0.
    std::optional<int> all;
    // Holds just the stations that were named, which may be none.
    QMap<quint8, int> byStation;
};

// "40", "2:100,3:40" or "40,2:100" from each time it is given, for name
// (--turnaround or --reply-delay), into turnarounds; an empty string, or the
// reason it is refused. A station must be one of stations.
QString readTurnarounds(const QString& name, const QStringList& lists,
                        const QList<quint8>& stations, Turnarounds& turnarounds) {
    for (const QString& list : lists) {
        for (const QString& item : list.split(u',')) {
            // The colon tells the two forms apart: "2:100" is 100 ms for station 2, "40" is 40 ms
            // for every module, with station left at 0 and not used.
            const bool forOne = item.contains(u':');
            const auto ms = wholeNumber(forOne ? item.section(u':', 1) : item, 0, kMaxTurnaroundMs);
            // Stays false for a time without a station, which is why the check below asks for it
            // only when forOne is set.
            bool ok = false;
            const int station = forOne ? item.section(u':', 0, 0).trimmed().toInt(&ok) : 0;
            // The form is judged before the station is looked up: "2:", "x:5" and "2:100:5" get
            // this message, while a well-formed "9:40" with no module at 9 gets the one that lists
            // the stations.
            if (!ms || item.count(u':') > 1 || (forOne && !ok))
                return QStringLiteral("%1 must be milliseconds from 0 to %2 for every module, or "
                                      "<station>:<ms> for one, in a comma list, e.g. 40 or "
                                      "2:100,3:40, not '%3'.")
                    .arg(name)
                    .arg(kMaxTurnaroundMs)
                    .arg(item.trimmed());
            if (!forOne) {
                if (turnarounds.all)
                    return QStringLiteral("%1 gives the time of every module twice: %2 and %3.")
                        .arg(name)
                        .arg(*turnarounds.all)
                        .arg(*ms);
                // Kept until the end of all lists, so the general time and those for single
                // stations may come in either order: "40,2:100" and "2:100,40" mean the same.
                turnarounds.all = *ms;
                continue;
            }
            // A time for a station without a module would have no effect, so a mistyped address is
            // refused instead of being passed over. This needs the final station list, not the
            // default one.
            if (!stations.contains(station))
                return QStringLiteral("%1 names station %2, but the modules are at %3.")
                    .arg(name)
                    .arg(station)
                    .arg(stationsText(stations));
            if (turnarounds.byStation.contains(quint8(station)))
                return QStringLiteral("%1 gives station %2 twice.").arg(name).arg(station);
            turnarounds.byStation.insert(quint8(station), *ms);
        }
    }
    return {};
}

// --flap's "2:5" into faults; an empty string, or the reason it is refused.
QString readFlap(const QStringList& values, const QList<quint8>& stations, FaultOptions& faults) {
    // parser.value() would quietly return the last of several values; taking the whole list lets a
    // repeated option be refused.
    if (values.size() > 1)
        return QStringLiteral("--flap is given %1 times; one module flaps.").arg(values.size());
    // Needs at least one value, so this may be called only when --flap is set.
    const QString& value = values.first();
    bool ok = false;
    const int station = value.section(u':', 0, 0).trimmed().toInt(&ok);
    // A successful conversion is not enough: in "5" the station part is the whole text and
    // converts well, and just the missing colon shows that there are no seconds.
    if (value.count(u':') != 1 || !ok)
        return QStringLiteral("--flap must be <station>:<seconds>, e.g. 2:5, not '%1'.").arg(value);
    if (!stations.contains(station))
        return QStringLiteral("--flap names station %1, but the modules are at %2.")
            .arg(QString::number(station), stationsText(stations));
    // Starts at 1 because FaultOptions takes 0 seconds to mean that no module flaps.
    const auto seconds = wholeNumber(value.section(u':', 1), 1, kMaxFlapSeconds);
    if (!seconds)
        return QStringLiteral("--flap: '%1' is not a number of seconds from 1 to %2.")
            .arg(value.section(u':', 1).trimmed())
            .arg(kMaxFlapSeconds);
    // Written once both parts have passed, so a refusal leaves faults as it was. For "2:5" station
    // 2 answers for 5 s, is silent for 5 s, and so on.
    faults.flapStation = station;
    faults.flapSeconds = *seconds;
    return {};
}

// Why two of the faults asked for cannot go together, or an empty string:
// one would contradict the other or leave it nothing to act on. --split
// only times what the others send, and --line-noise goes before any reply.
QString clashOf(const FaultOptions& faults) {
    // The order matters twice: names and set are filled in the same order, and the rules in why
    // count on the lower one coming first. A new fault needs its entry in both arrays at the same
    // place, before Count, which gives their size.
    enum Fault {
        Silent,
        Flap,
        Noise,
        Truncate,
        BadCrc,
        Split,
        Flood,
        Exception,
        LineNoise,
        Late,
        Count
    };
    const std::array<const char*, Count> names{
        "--silent", "--flap",  "--noise",     "--truncate",   "--bad-crc",
        "--split",  "--flood", "--exception", "--line-noise", "--late-every"};
    // The conditions are those of FaultOptions::any(), so both agree on what counts as a fault.
    // --split is set from 0 up, since a split with no pause is still one; its unset value is below
    // 0.
    const std::array<bool, Count> set{
        faults.silent,    faults.flapSeconds > 0, faults.noise,          faults.truncate,
        faults.badCrc,    faults.splitMs >= 0,    faults.floodBytes > 0, faults.exceptionCode > 0,
        faults.lineNoise, faults.lateEvery > 0};
    // Expects first to be the lower of the two in the enum and returns null when the pair may go
    // together. The tests build on each other: each one sees only the pairs that those before it
    // left open, so moving one changes the rules.
    const auto why = [](int first, int second) -> const char* {
        // Silent is the lowest, so it is first in each pair it belongs to, and this one test
        // refuses it with every other fault, --flap and --split included.
        if (first == Silent)
            return "--silent sends nothing";
        // Between its silent spells the module answers as the others do.
        if (first == Flap)
            return nullptr;
        // Has to stand before the next test, which lets --line-noise go with whatever is left.
        if (first == Noise && second == LineNoise)
            return "--noise sends no reply to go before";
        // A late reply is still a reply, however spoilt.
        if (first == Split || second == Split || second == LineNoise || second == Late)
            return nullptr;
        // By now --split, --line-noise and --late-every are let through, so this refuses --flood
        // with --noise, --truncate, --bad-crc and --exception.
        if (first == Flood || second == Flood)
            return "--flood answers the requests after the first normally";
        // What remains with --noise here is --truncate, --bad-crc and --exception, each of which
        // needs a real reply to act on.
        if (first == Noise)
            return "--noise sends random bytes, not a reply";
        // Half a reply no longer has its last two bytes, so inverting one of them would not show.
        if (first == Truncate && second == BadCrc)
            return "--truncate cuts off the CRC";
        return nullptr; // an exception reply can be cut short or have its CRC spoilt
    };
    // Visits each pair once, the lower fault first, as why expects. The first clash found is the
    // one told: --silent, --noise and --bad-crc together are refused for --silent and --noise.
    for (int first = 0; first < Count; ++first) {
        for (int second = first + 1; second < Count; ++second) {
            if (!set[size_t(first)] || !set[size_t(second)])
                continue;
            if (const char* reason = why(first, second))
                return QStringLiteral("%1 and %2 cannot go together: %3.")
                    .arg(QLatin1String(names[size_t(first)]), QLatin1String(names[size_t(second)]),
                         QLatin1String(reason));
        }
    }
    return {};
}

// The sentences on which faults go together repeat the rules of clashOf in words, so the two have
// to change together. The restart code is padded to four hex digits, so that 10 would read 0x000A;
// the prefix is added after toUpper() to keep its x small.
QString description() {
    return QStringLiteral(
               "Simulates one Velkor eight-channel temperature module on a pseudo-terminal,\n"
               "or several on one bus (--stations); or on a network port instead (--tcp,\n"
               "--rfc2217, --modbus-tcp). A module answers Modbus RTU functions 03, 06 and 16 at "
               "its\n"
               "station address and at station 0. It answers only when the bit rate and stop\n"
               "bits set on the port match its own. Registers (state lasts until the program\n"
               "ends):\n"
               "  0x0000-0x0005  0x0001 station address, 0x0003 rate index, 0x0005 board\n"
               "                 temperature; the rest read 0\n"
               "  0x0021 random ID, 0x0022 stop bits, 0x0023 parity\n"
               "  0x0025         write %1 to restart: new random ID, and the rate,\n"
               "                 stop-bit and parity registers take effect (rate indexes\n"
               "                 0 and 1 name no rate and keep the current one)\n"
               "  0x0028-0x002F  temperatures CH1-CH8, tenths of a degree (-2048: fault)\n"
               "  0x01F4-0x01FB  offsets, signed tenths, added to the temperatures\n"
               "  0x0258-0x025F  sensor types, 0 = PT100, 1 = PT1000\n"
               "The fault options, --silent to --late-every, spoil the replies to requests\n"
               "the modules hear, to try the console against a faulty module; random bytes\n"
               "come from --seed. --flap, --split and --late-every go with any of them but\n"
               "--silent, --exception with --truncate or --bad-crc, --line-noise with all but\n"
               "--silent and --noise; other pairs are refused. --echo, --adapter-glitch and\n"
               "--usb-latency stand for the console's adapter and go with everything.\n"
               "With --hot-swap it is a bench jig for commissioning modules one after another:\n"
               "it starts empty, SIGUSR1 plugs in a factory module, SIGUSR2 takes it out and\n"
               "prints its configuration on standard output, e.g. kill -USR2 <pid>.")
        .arg(QStringLiteral("0x") +
             QString::number(kRestartCode, 16).toUpper().rightJustified(4, u'0'));
}

} // namespace

// Gives the channels with an error, numbered from 1 again and joined by commas behind a single
// --sensor-error, which is the form readSensorErrors takes. A channel whose error is 0 is left
// out, and so is noise of 0, so a module without either gives an empty string.
QString describeReadings(const ModuleSetup& module) {
    QStringList errors;
    for (int i = 0; i < kChannels; ++i) {
        if (const int tenths = module.errorTenths[size_t(i)])
            errors << QStringLiteral("CH%1=%2").arg(i + 1).arg(ModuleCodes::tenthsText(tenths));
    }
    QStringList given;
    if (!errors.isEmpty())
        given << QStringLiteral("--sensor-error ") + errors.join(u',');
    if (module.noiseTenths > 0)
        given << QStringLiteral("--temp-noise ") + ModuleCodes::tenthsText(module.noiseTenths);
    return given.join(u' ');
}

// Covers just the options that stand for the console's adapter; pacing and verbose are not among
// them. --usb-latency takes no value below 1, so 0 can stand for its absence. Empty if none is
// set.
QString describeAdapter(const ServeOptions& serve) {
    QStringList given;
    if (serve.echo)
        given << QStringLiteral("--echo");
    if (serve.adapterGlitch)
        given << QStringLiteral("--adapter-glitch");
    if (serve.usbLatencyMs > 0)
        given << QStringLiteral("--usb-latency %1").arg(serve.usbLatencyMs);
    return given.join(u' ');
}

// Expects the program's name as the first argument, as QCommandLineParser skips it. Each option is
// an object of its own, used further down to ask for its value, so the names are spelled once.
ParsedOptions parseSimOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    // Declared like any other option and answered further down, so that the help text comes back
    // in the result instead of being printed here.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    // With a default, value() returns a number even when the option is absent, so the check below
    // needs no special case. isSet() still tells whether it was given, which the network options
    // need to know.
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Console port number <n>, 1 to 100: the link COM<n> is made in the "
                       "ports folder (default 9)."),
        QStringLiteral("n"), QStringLiteral("9"));
    const QCommandLineOption portsDir(
        QStringLiteral("ports-dir"),
        QStringLiteral("Folder for the COM link instead of the console's ports folder (%1).")
            .arg(PortDirectory::portsFolderFor(QStringLiteral("velkor-console"))),
        QStringLiteral("dir"));
    const QCommandLineOption tcp(
        QStringLiteral("tcp"),
        QStringLiteral(
            "Serve raw TCP on 127.0.0.1:<port> instead of a pseudo-terminal and its COM link "
            "(not with --port or --ports-dir): bytes in are requests, replies go back as "
            "bytes. The line always matches the modules' settings, as a device server's own "
            "serial port does, so the modules answer at any rate the client uses. <port> 1 to "
            "65535, or 0 for one the system chooses; the start says which, as "
            "tcp://127.0.0.1:<port>. One client at a time: a second one is turned away (its "
            "connection closed within 0.2 s) while one is connected; when the client leaves, "
            "replies "
            "still due to it are dropped and the next one is awaited."),
        QStringLiteral("port"));
    const QCommandLineOption rfc2217(
        QStringLiteral("rfc2217"),
        QStringLiteral(
            "Like --tcp, but Telnet with RFC 2217 COM-PORT-OPTION (not with --tcp): the client "
            "sets the bit rate, data size, parity, stop bits and control lines, each "
            "acknowledged with the setting in force, and the modules answer only when the "
            "client's rate and stop bits match theirs, as on the pseudo-terminal. Every client "
            "starts at the line the modules start with (--baud, --stop, --parity). Reply bytes "
            "0xFF go out doubled. The start says rfc2217://127.0.0.1:<port>."),
        QStringLiteral("port"));
    const QCommandLineOption modbusTcp(
        QStringLiteral("modbus-tcp"),
        QStringLiteral(
            "Like --tcp, but as a Modbus TCP gateway in front of the modules' bus (not with "
            "--tcp or --rfc2217): each request's unit id is the station it goes to on the bus, "
            "and the reply goes back with the request's transaction id and the answering "
            "station as unit id. A station that has not answered within 0.5 s gets exception "
            "0x0B (gateway target device failed to respond), and a damaged reply is not sent. "
            "The start says modbus-tcp://127.0.0.1:<port>."),
        QStringLiteral("port"));
    // This default and those of --baud, --stop and --parity are also the settings of a factory
    // module, on which --hot-swap relies.
    const QCommandLineOption station(
        QStringLiteral("station"),
        QStringLiteral("The module's station address at start, 1 to 247 (default 1)."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption stations(
        QStringLiteral("stations"),
        QStringLiteral(
            "Several modules on one bus instead of one: one at each station of <list>, e.g. 3,7 "
            "or 1-4,9, at most %1 modules; not with --station. Each has its own registers and "
            "seed: --seed plus its place in the list, lowest station first. All start with the "
            "other options' settings. Every module that hears a request at station 0 answers it "
            "and carries it out; replies sent at once collide, and the port gets the AND of "
            "their bytes (a 0 bit wins on RS-485). --silent and --exception act in each module, "
            "--flap in the one it names; the other faults spoil what goes out on the bus, collided "
            "or not.")
            .arg(ModuleBus::kMaxModules),
        QStringLiteral("list"));
    // The rates are written out here and in the error message, while the check itself goes by
    // ModuleCodes::indexOfRate: a rate added to that list has to be added to both texts.
    const QCommandLineOption baud(
        QStringLiteral("baud"),
        QStringLiteral("Bit rate the module listens at: 1200, 2400, 4800, 9600, 19200, 38400, "
                       "43000, 56000, 57600 or 115200 (default 9600)."),
        QStringLiteral("rate"), QStringLiteral("9600"));
    const QCommandLineOption stop(
        QStringLiteral("stop"),
        QStringLiteral("Stop bits: 1, 1.5 or 2 (default 1). 1.5 is heard by a port set to 2."),
        QStringLiteral("bits"), QStringLiteral("1"));
    const QCommandLineOption parity(
        QStringLiteral("parity"),
        QStringLiteral("Parity: none, odd or even (default none). A pseudo-terminal carries no "
                       "parity, nor is an RFC 2217 client's compared, so it is only reported in "
                       "register 0x0023 and counted in the reply pacing."),
        QStringLiteral("mode"), QStringLiteral("none"));
    // Has no default value for the parser: without the option, baseTenths keeps what ModuleSetup
    // starts with, and the temperatures in this text have to be the same ones.
    const QCommandLineOption temps(
        QStringLiteral("temps"),
        QStringLiteral("Base temperatures of CH1, CH2, ... in degrees, comma-separated, up to "
                       "eight (default 25.3,24.8,26.1,23.9,25.0,22.7,27.4,24.5). The readings "
                       "drift a few tenths around them."),
        QStringLiteral("list"));
    const QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral("Channel whose sensor is broken, e.g. CH3: it reads -2048. Repeat the "
                       "option or give a comma list."),
        QStringLiteral("channel"));
    const QCommandLineOption sensorError(
        QStringLiteral("sensor-error"),
        QStringLiteral("How far a channel's sensor reads off its true temperature (its base "
                       "plus drift), in degrees from -100 to 100 to the tenth (finer rounded), "
                       "e.g. CH2=1.5 or 5=-0.7; repeat the option or give a comma list, each "
                       "channel at most once. A channel reads true temperature + error + "
                       "offset, so an offset of minus the error brings it back. A broken "
                       "channel (--fault) still reads -2048."),
        QStringLiteral("list"));
    const QCommandLineOption tempNoise(
        QStringLiteral("temp-noise"),
        QStringLiteral("Add noise to every read of a channel temperature: uniform within "
                       "+-<deg> degrees (0 to 5, to the tenth, e.g. 0.2), rounded to "
                       "the tenth, drawn anew each read from --seed. Not the board "
                       "temperature, nor a broken channel. (--noise spoils replies instead.)"),
        QStringLiteral("deg"));
    // No default value either, as a seed that was not given is drawn at random below, and the two
    // cases are treated differently for a jig.
    const QCommandLineOption seed(
        QStringLiteral("seed"),
        QStringLiteral("Seed of the random ID, the drift and the temperature noise, so a run "
                       "can be repeated (default: random, printed at start)."),
        QStringLiteral("n"));
    // An option without a value name is a switch: the parser takes no value for it, and the code
    // below asks only whether it is set.
    const QCommandLineOption noDrift(QStringLiteral("no-drift"),
                                     QStringLiteral("Hold the temperatures at their bases."));
    const QCommandLineOption locked(
        QStringLiteral("locked"),
        QStringLiteral("Acknowledge writes but keep every setting, as a module whose settings "
                       "memory is write-protected does (restarts still work)."));
    const QCommandLineOption hotSwap(
        QStringLiteral("hot-swap"),
        QStringLiteral(
            "Be a bench jig that holds one module at a time instead, and start empty: no "
            "module answers. SIGUSR1 plugs in a factory module: station 1, 9600 bit/s 8N1, "
            "PT100 on every channel, offsets 0, a new random ID (none the jig has seen "
            "before) and a new seed, drawn at random, or with --seed running on from it (the "
            "first module is the one --seed alone gives). The module keeps what it is told, "
            "restarts included, until SIGUSR2 takes it out and prints its configuration on "
            "standard output as one line of compact JSON, with the fields of velkor-cli "
            "dump's file. Each plug and take-out is told on stderr, and so are SIGUSR1 with a "
            "module on the jig and SIGUSR2 with none, which change nothing. The other module "
            "options apply to every module plugged in; not with --station, --stations, "
            "--baud, --stop, --parity or --flap."));
    const QCommandLineOption lockedPlug(
        QStringLiteral("locked-plug"),
        QStringLiteral("With --hot-swap, lock the module plugged in Nth for each N of <list>, "
                       "counting from 1, e.g. 2 or 2,4, as --locked locks a module. With "
                       "--hot-swap, --locked locks every one instead."),
        QStringLiteral("list"));
    // The default shown here is not read: the loop below passes over an option that is not set and
    // leaves the setup's own turnaround in place.
    const QCommandLineOption replyDelay(
        QStringLiteral("reply-delay"),
        QStringLiteral("Wait <ms> milliseconds, 0 to 10000, before each reply (default 0), "
                       "counted from when the request's last byte has crossed the line: a "
                       "module cannot hear a request sooner, so even with 0 the reply starts "
                       "the request's own time on the line after it was written (8 bytes at "
                       "9600 bit/s: 8.3 ms). With --no-pacing, counted from the request's "
                       "arrival. As with --turnaround, 2:100,3:40 gives the modules at "
                       "stations 2 and 3 their own, 40,2:100 station 2 its own and every "
                       "other module 40. Not with --turnaround."),
        QStringLiteral("ms"), QStringLiteral("0"));
    // Shares its reader with --reply-delay, so both take the same forms and limits; what sets them
    // apart is requestCrossesLine.
    const QCommandLineOption turnaround(
        QStringLiteral("turnaround"),
        QStringLiteral("The modules' turnaround: <ms> milliseconds, 0 to %1 (default 0), from "
                       "the end of a request's last byte on the line to the start of the "
                       "reply's first byte, the request crossing the line at the module's rate "
                       "even with --no-pacing (--reply-delay, which otherwise sets the same "
                       "time, counts from the request's arrival then). One time for every "
                       "module (40), <station>:<ms> for the modules at some of --stations "
                       "(2:100,3:40; the others 0), or both (40,2:100). A module keeps its time "
                       "when a write changes its address; replies that collide start after the "
                       "shortest of their times. With --hot-swap only one time for every "
                       "module; not with --reply-delay.")
            .arg(kMaxTurnaroundMs),
        QStringLiteral("ms"));
    const QCommandLineOption noPacing(
        QStringLiteral("no-pacing"),
        QStringLiteral("Send replies at once instead of one byte per character time, and count "
                       "--reply-delay from a request's arrival, not from its last byte having "
                       "crossed the line (--turnaround still counts from there)."));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QStringLiteral(
            "Log each request and reply in hex with a timestamp to stderr, and the "
            "echo, adapter glitches, stray bytes and bursts held by the latency timer."));
    const QCommandLineOption echo(
        QStringLiteral("echo"),
        QStringLiteral("Send every byte the console writes straight back to it, as a two-wire "
                       "RS-485 adapter whose receiver stays on while it sends does: the very "
                       "bytes, in order, at once (not paced), ahead of any reply, at any rate, "
                       "whether a module answers or not. With --silent the echo is all that "
                       "comes back."));
    const QCommandLineOption adapterGlitch(
        QStringLiteral("adapter-glitch"),
        QStringLiteral("Have the console's adapter put a 0x00 on the line each time it turns "
                       "its driver off, as some echoing RS-485 adapters do: the console gets "
                       "one 0x00 once what it wrote has left the adapter (a request's time on "
                       "the line after it was written; at once with --no-pacing), after the "
                       "echo if --echo, before any reply, whether a module answers or not. "
                       "Bytes written while the adapter still sends keep its driver on: two "
                       "requests in one write get one 0x00."));
    const QCommandLineOption usbLatency(
        QStringLiteral("usb-latency"),
        QStringLiteral("Hand everything bound for the console (replies, echo, stray bytes) over "
                       "in bursts at most every <ms> milliseconds, 1 to %1, as a USB serial "
                       "adapter's latency timer does (16 is FTDI's default): bytes ready when "
                       "the last burst is <ms> or more ago go at once; otherwise they wait "
                       "until <ms> after it and go with all that is ready by then.")
            .arg(kMaxUsbLatencyMs),
        QStringLiteral("ms"));
    const QCommandLineOption silent(
        QStringLiteral("silent"),
        QStringLiteral("Hear requests but never answer, and carry none out."));
    const QCommandLineOption flap(
        QStringLiteral("flap"),
        QStringLiteral("Have the module at <station> (one of --stations, or the lone "
                       "module's station) answer for <seconds> seconds, 1 to %1, then hear "
                       "requests but answer none and carry none out for as long, as with "
                       "--silent, then answer again, and so on from the start: a station that "
                       "keeps dropping off the bus and coming back. The other modules answer "
                       "throughout. Not with --silent.")
            .arg(kMaxFlapSeconds),
        QStringLiteral("station:seconds"));
    const QCommandLineOption noise(
        QStringLiteral("noise"),
        QStringLiteral("Answer each request with 1 to %1 random bytes instead of its reply, never "
                       "with a right CRC. Writes still take effect.")
            .arg(ReplyFaults::kMaxNoiseBytes));
    const QCommandLineOption truncate(
        QStringLiteral("truncate"),
        QStringLiteral("Send only the first half of each reply (rounded down, at least one "
                       "byte)."));
    const QCommandLineOption badCrc(
        QStringLiteral("bad-crc"),
        QStringLiteral("Send each reply with a wrong CRC: its low byte, the last but one, "
                       "inverted."));
    const QCommandLineOption split(
        QStringLiteral("split"),
        QStringLiteral("Send each reply in two bursts: the first half, then the rest <ms> "
                       "milliseconds (0 to 10000) after the first half's last byte. The console "
                       "takes more than 100 ms of quiet as the end of a frame."),
        QStringLiteral("ms"));
    const QCommandLineOption flood(
        QStringLiteral("flood"),
        QStringLiteral("Answer the first request with <bytes> random bytes (1 to %1) instead of "
                       "its reply, as fast as the pacing allows; answer later requests normally.")
            .arg(kMaxFloodBytes),
        QStringLiteral("bytes"));
    const QCommandLineOption exception(
        QStringLiteral("exception"),
        QStringLiteral("Answer every request with a Modbus exception reply with <code>, 1 to 255 "
                       "(e.g. 2, illegal data address), and a right CRC; carry none out."),
        QStringLiteral("code"));
    const QCommandLineOption lineNoise(
        QStringLiteral("line-noise"),
        QStringLiteral("Put one or two stray bytes, each 0x00 or 0xFF, right before about every "
                       "other reply, drawn from --seed, as a bus without bias resistors or an "
                       "adapter switching its driver on does. They run into the reply, paced "
                       "like it, and never replace it; not with --silent or --noise."));
    // Only useful with --late-ms: one says which replies, the other how late, and either of them
    // alone is refused below.
    const QCommandLineOption lateEvery(
        QStringLiteral("late-every"),
        QStringLiteral("Send every <n>th reply, 1 to %1, --late-ms milliseconds later than it "
                       "would come (after its turnaround, or after a reply still on the line); "
                       "the replies behind it wait for it. The count is of the replies the bus "
                       "sends, over all its modules, from the start: requests nobody answers "
                       "do not count, a collision counts once, a reply spoilt by another fault "
                       "counts. With --late-ms; not with --silent.")
            .arg(kMaxLateEvery),
        QStringLiteral("n"));
    const QCommandLineOption lateMs(
        QStringLiteral("late-ms"),
        QStringLiteral("How much later, 1 to %1 milliseconds, each reply --late-every picks "
                       "comes. With --late-every.")
            .arg(kMaxLateMs),
        QStringLiteral("ms"));
    // An option has to be in this list as well as declared above, since the parser refuses names
    // it was not told of.
    parser.addOptions({help,       port,      portsDir,  station,   stations,      baud,
                       stop,       parity,    temps,     fault,     sensorError,   tempNoise,
                       seed,       noDrift,   locked,    hotSwap,   lockedPlug,    replyDelay,
                       turnaround, noPacing,  verbose,   echo,      adapterGlitch, usbLatency,
                       silent,     flap,      noise,     truncate,  badCrc,        split,
                       flood,      exception, lineNoise, lateEvery, lateMs,        tcp,
                       rfc2217,    modbusTcp});

    // parse() and not process(), which would print the error and end the program itself; this way
    // the error goes to the caller like all others.
    if (!parser.parse(arguments))
        return failed(parser.errorText());
    // Answered before any value is checked, so "--help --port x" still shows the help. An unknown
    // option beside --help has already been refused above.
    if (parser.isSet(help)) {
        ParsedOptions parsed;
        parsed.outcome = ParsedOptions::Outcome::Help;
        parsed.text = parser.helpText();
        return parsed;
    }
    // There are no positional arguments, so a stray word is refused rather than passed over: in
    // "--echo 5" the 5 lands here, because --echo takes no value.
    if (!parser.positionalArguments().isEmpty())
        return failed(
            QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));

    SimOptions options;
    // A reference, so what is set on module below goes straight into options. With --stations it
    // holds the settings all the modules start with.
    ModuleSetup& module = options.module;

    const auto portNumber = wholeNumber(parser.value(port), 1, PortDirectory::kMaxPort);
    if (!portNumber)
        return failed(QStringLiteral("--port must be a number from 1 to %1, not '%2'.")
                          .arg(PortDirectory::kMaxPort)
                          .arg(parser.value(port)));
    options.port = *portNumber;
    // Without the option the folder is the one that the help text names, taken from the same call.
    options.portsDir = parser.isSet(portsDir)
                           ? parser.value(portsDir)
                           : PortDirectory::portsFolderFor(QStringLiteral("velkor-console"));
    // "--ports-dir=" with nothing after it satisfies the parser, so the empty folder has to be
    // caught here.
    if (options.portsDir.isEmpty())
        return failed(QStringLiteral("--ports-dir needs a folder."));

    QString netOption; // the network port option taken, without its dashes
    // The checks in the loop are the same for each of these options, so another protocol needs
    // just a row here besides its declaration.
    const std::pair<const QCommandLineOption*, SimOptions::Serve> networkPorts[] = {
        {&tcp, SimOptions::Serve::Tcp},
        {&rfc2217, SimOptions::Serve::Rfc2217},
        {&modbusTcp, SimOptions::Serve::ModbusTcp}};
    for (const auto& [option, serveOn] : networkPorts) {
        if (!parser.isSet(*option))
            continue;
        const QString name = QStringLiteral("--") + option->names().constFirst();
        // While no network option has been taken, serveOn is still Pty; anything else means that
        // an earlier row was set too. Giving --tcp and --rfc2217 names both, in the order of the
        // table and not of the command line.
        if (options.serveOn != SimOptions::Serve::Pty)
            return failed(QStringLiteral("--%1 and %2 cannot go together: one network port "
                                         "serves one protocol.")
                              .arg(netOption, name));
        netOption = option->names().constFirst();
        // The network port replaces the pseudo-terminal, so there is no
        // COM link for these to name.
        for (const QCommandLineOption* linkOption : {&port, &portsDir}) {
            // Asks whether the option was given and not for its value, since --port has a value
            // from its default even when absent.
            if (parser.isSet(*linkOption))
                return failed(QStringLiteral("%1 and --%2 cannot go together: %1 serves a "
                                             "network port instead of a COM link.")
                                  .arg(name, linkOption->names().constFirst()));
        }
        // 0 is let in on purpose, for a port the system chooses. The upper bound is what lets the
        // number go into a quint16 unchanged below.
        const auto number = wholeNumber(parser.value(*option), 0, 65535);
        if (!number)
            return failed(QStringLiteral("%1 must be a port number from 1 to 65535, or 0 for "
                                         "one the system chooses, not '%2'.")
                              .arg(name, parser.value(*option)));
        options.serveOn = serveOn;
        options.netPort = quint16(*number);
    }

    if (parser.isSet(hotSwap)) {
        // A module plugged in is a factory one and comes and goes: there is
        // no module at the start for these to set up or name.
        const QString factory = QStringLiteral("every module plugged into the jig is a factory "
                                               "one, at station 1, 9600 bit/s 8N1");
        // Refused only when given: left out, they still yield station 1, 9600 bit/s, one stop bit
        // and no parity below, which makes module a factory one without further code.
        const std::pair<const QCommandLineOption*, QString> fixed[] = {
            {&station, factory},
            {&stations, factory},
            {&baud, factory},
            {&stop, factory},
            {&parity, factory},
            {&flap, QStringLiteral("--flap names a station of a bus whose modules stay")}};
        for (const auto& [option, why] : fixed) {
            if (parser.isSet(*option))
                return failed(QStringLiteral("--hot-swap and --%1 cannot go together: %2.")
                                  .arg(option->names().constFirst(), why));
        }
        // Told only with a jig; without one, --locked-plug is refused on its own further down,
        // whether or not --locked is there.
        if (parser.isSet(locked) && parser.isSet(lockedPlug))
            return failed(QStringLiteral("--locked and --locked-plug cannot go together: with "
                                         "--hot-swap, --locked locks every module plugged in."));
        // Its seed is filled in later, once --seed has been read. lockedPlugs keeps its initial
        // value unless --locked-plug names modules.
        JigOptions jig;
        if (parser.isSet(lockedPlug)) {
            QString error;
            const auto numbers = plugList(parser.values(lockedPlug), &error);
            if (!numbers)
                return failed(error);
            jig.lockedPlugs = *numbers;
        }
        // From here on, options.jig being set is how the code below knows that the bus starts
        // empty.
        options.jig = jig;
    } else if (parser.isSet(lockedPlug)) {
        // Reached without --hot-swap only, where there is no plugging in to count, so the option
        // could have no effect.
        return failed(QStringLiteral("--locked-plug needs --hot-swap: it counts the modules "
                                     "plugged into the jig."));
    }

    // The default passes this check, so it is harmless that it also runs with --stations or
    // --hot-swap.
    const auto stationNumber =
        wholeNumber(parser.value(station), Modbus::kMinStation, Modbus::kMaxStation);
    if (!stationNumber)
        return failed(QStringLiteral("--station must be a number from %1 to %2, not '%3'.")
                          .arg(int(Modbus::kMinStation))
                          .arg(int(Modbus::kMaxStation))
                          .arg(parser.value(station)));
    module.station = quint8(*stationNumber);
    // options.stations is what --turnaround, --reply-delay and --flap are checked against, so it
    // has to be final before any of them is read: one station, none for a jig, or the list of
    // --stations.
    options.stations = {module.station};
    if (options.jig)
        options.stations.clear(); // the jig starts empty
    if (parser.isSet(stations)) {
        // --station has a default, so a clash is seen by isSet() and not by its value.
        if (parser.isSet(station))
            return failed(QStringLiteral("--station and --stations cannot go together: "
                                         "--stations gives every module its station."));
        QString error;
        const auto list = stationList(parser.value(stations), &error);
        if (!list)
            return failed(error);
        options.stations = *list;
        // Safe to take, as stationList returns at least one station when it succeeds; being
        // ascending, the first is the lowest. It replaces the default set above, which need not be
        // on the list.
        module.station = list->first();
    }

    bool ok = false;
    const int rate = parser.value(baud).toInt(&ok);
    // A rate can be a good number and still be refused: 14400 converts but is not in the module's
    // list, for which indexOfRate gives a negative index.
    if (!ok || ModuleCodes::indexOfRate(rate) < 0)
        return failed(QStringLiteral("--baud must be a rate of the module's list (1200, 2400, "
                                     "4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200), "
                                     "not '%1'.")
                          .arg(parser.value(baud)));
    // The rate is kept in bit/s, whereas stop bits and parity below are kept as the codes
    // ModuleCodes gives for them.
    module.line.rate = rate;

    // Left to ModuleCodes because "1.5" is no whole number: the text is looked up as a code rather
    // than converted.
    const auto stopIndex = ModuleCodes::stopBitsCode(parser.value(stop));
    if (!stopIndex)
        return failed(
            QStringLiteral("--stop must be 1, 1.5 or 2, not '%1'.").arg(parser.value(stop)));
    module.line.stopIndex = quint16(*stopIndex);

    const auto parityIndex = ModuleCodes::parityCode(parser.value(parity));
    if (!parityIndex)
        return failed(QStringLiteral("--parity must be none, odd or even, not '%1'.")
                          .arg(parser.value(parity)));
    module.line.parityIndex = quint16(*parityIndex);

    if (parser.isSet(temps)) {
        // Values go to the channels by position, and channels beyond the last value keep their
        // bases: "30,31" sets CH1 and CH2 only.
        const QStringList values = parser.value(temps).split(u',');
        // Has to come before the loop, which uses the position in the list as the index of a
        // channel.
        if (values.size() > kChannels)
            return failed(QStringLiteral("--temps takes at most %1 values.").arg(kChannels));
        for (qsizetype i = 0; i < values.size(); ++i) {
            // Uses the reader for offsets, as both are signed tenths in 16 bits: -32768 to 32767
            // tenths, which is the range in the message.
            const auto value = ModuleCodes::offsetTenths(values[i]);
            if (!value)
                return failed(QStringLiteral("--temps: '%1' is not a temperature from -3276.8 "
                                             "to 3276.7.")
                                  .arg(values[i]));
            module.baseTenths[size_t(i)] = *value;
        }
    }

    for (const QString& list : parser.values(fault)) {
        for (const QString& name : list.split(u',')) {
            const auto number = channel(name);
            if (!number)
                return failed(
                    QStringLiteral("--fault: '%1' is not a channel CH1 to CH8.").arg(name));
            // Naming a channel twice does no harm here, unlike with --sensor-error: the second
            // time sets the same flag again.
            module.faulty[size_t(*number - 1)] = true;
        }
    }

    // Called even without the option; there are no lists to read then, and the errors stay as they
    // are.
    if (const QString error = readSensorErrors(parser.values(sensorError), module.errorTenths);
        !error.isEmpty())
        return failed(error);
    if (parser.isSet(tempNoise)) {
        const auto tenths = tenthsOf(parser.value(tempNoise), kMaxNoiseTenths);
        // tenthsOf allows the same range on both sides of 0, so "-0.2" comes back as -2 and has to
        // be refused here, while "5.1" is already refused there.
        if (!tenths || *tenths < 0)
            return failed(QStringLiteral("--temp-noise must be degrees from 0 to 5, not '%1'.")
                              .arg(parser.value(tempNoise)));
        module.noiseTenths = *tenths;
    }

    if (parser.isSet(seed)) {
        // Read as an unsigned 64-bit number, as a seed may use the whole range; wholeNumber stops
        // at int.
        module.seed = parser.value(seed).trimmed().toULongLong(&ok);
        if (!ok)
            return failed(QStringLiteral("--seed must be a whole number from 0 to "
                                         "18446744073709551615, not '%1'.")
                              .arg(parser.value(seed)));
        // Only a seed that was given goes to the jig, whose modules then run on from it. Without
        // one the jig's own seed is left alone, and each module's is drawn at random.
        if (options.jig)
            options.jig->seed = module.seed;
    } else {
        // Put into module.seed like a given one, so that the start can print it and the run can be
        // repeated with --seed.
        module.seed = QRandomGenerator::system()->generate64();
    }
    module.drift = !parser.isSet(noDrift);
    module.locked = parser.isSet(locked);

    // Both options write the same two settings below, so the second one read would overwrite the
    // first.
    if (parser.isSet(replyDelay) && parser.isSet(turnaround))
        return failed(QStringLiteral("--reply-delay and --turnaround cannot go together: both "
                                     "set how long a module takes to answer."));
    // After the check above at most one of the two is set, so the body runs once at most; the loop
    // just spares writing it twice.
    for (const QCommandLineOption* option : {&replyDelay, &turnaround}) {
        if (!parser.isSet(*option))
            continue;
        const QString name = QStringLiteral("--") + option->names().constFirst();
        // A jig's bus starts empty and its modules come and go: there is no
        // station for a time of its own.
        if (options.jig && parser.values(*option).join(u',').contains(u':'))
            return failed(QStringLiteral("--hot-swap and %1 <station>:<ms> cannot go together: "
                                         "the jig's modules come and go; give one time for "
                                         "every module, e.g. %1 40.")
                              .arg(name));
        // A fresh one for each option, so that times already given are looked for within that
        // option alone.
        Turnarounds turnarounds;
        if (const QString error =
                readTurnarounds(name, parser.values(*option), options.stations, turnarounds);
            !error.isEmpty())
            return failed(error);
        // Times for single stations alone leave the others at 0: "2:100" gives station 2 its 100
        // ms and every other module none, while "40,2:100" leaves them 40.
        module.turnaroundMs = turnarounds.all.value_or(0);
        options.turnaroundsMs = turnarounds.byStation;
    }
    options.serve.pacing = !parser.isSet(noPacing);
    // Here the two options part: with --turnaround a request takes its time on the line even under
    // --no-pacing, with --reply-delay it does not.
    options.serve.requestCrossesLine = parser.isSet(turnaround);
    options.serve.verbose = parser.isSet(verbose);
    options.serve.echo = parser.isSet(echo);
    options.serve.adapterGlitch = parser.isSet(adapterGlitch);
    if (parser.isSet(usbLatency)) {
        // Starts at 1, because 0 in usbLatencyMs means that no latency timer is at work, as
        // describeAdapter reads it.
        const auto ms = wholeNumber(parser.value(usbLatency), 1, kMaxUsbLatencyMs);
        if (!ms)
            return failed(QStringLiteral("--usb-latency must be a number of milliseconds from 1 "
                                         "to %1, not '%2'.")
                              .arg(kMaxUsbLatencyMs)
                              .arg(parser.value(usbLatency)));
        options.serve.usbLatencyMs = *ms;
    }

    // A reference like module, so the faults are written into options directly and clashOf sees
    // the finished set at the end.
    FaultOptions& faults = options.faults;
    faults.silent = parser.isSet(silent);
    // The test is needed, as readFlap takes the first of the values and there is none when the
    // option is absent.
    if (parser.isSet(flap)) {
        if (const QString error = readFlap(parser.values(flap), options.stations, faults);
            !error.isEmpty())
            return failed(error);
    }
    faults.noise = parser.isSet(noise);
    faults.truncate = parser.isSet(truncate);
    faults.badCrc = parser.isSet(badCrc);
    if (parser.isSet(split)) {
        // 0 is a valid pause here: the reply still goes out in two bursts, with no gap asked for.
        // FaultOptions therefore marks the absence of a split by a negative number.
        const auto ms = wholeNumber(parser.value(split), 0, kMaxSplitMs);
        if (!ms)
            return failed(QStringLiteral("--split must be a number of milliseconds from 0 to "
                                         "%1, not '%2'.")
                              .arg(kMaxSplitMs)
                              .arg(parser.value(split)));
        faults.splitMs = *ms;
    }
    if (parser.isSet(flood)) {
        // Starts at 1, since 0 bytes in FaultOptions means no flood.
        const auto bytes = wholeNumber(parser.value(flood), 1, kMaxFloodBytes);
        if (!bytes)
            return failed(
                QStringLiteral("--flood must be a number of bytes from 1 to %1, not '%2'.")
                    .arg(kMaxFloodBytes)
                    .arg(parser.value(flood)));
        faults.floodBytes = *bytes;
    }
    if (parser.isSet(exception)) {
        // The code takes one byte in the reply, and ReplyFaults narrows it to quint8, so 255 is
        // the most that arrives unchanged. 0 is refused because FaultOptions reads it as no
        // exception.
        const auto code = wholeNumber(parser.value(exception), 1, 255);
        if (!code)
            return failed(
                QStringLiteral("--exception must be an exception code from 1 to 255, not '%1'.")
                    .arg(parser.value(exception)));
        faults.exceptionCode = *code;
    }
    faults.lineNoise = parser.isSet(lineNoise);
    // True when exactly one of the two was given; the message then names the one that is absent.
    if (parser.isSet(lateEvery) != parser.isSet(lateMs))
        return failed(parser.isSet(lateEvery)
                          ? QStringLiteral("--late-every needs --late-ms: how late the replies "
                                           "it picks come.")
                          : QStringLiteral("--late-ms needs --late-every: which replies come "
                                           "late."));
    // Asking for one is enough, as the check above has made sure that both are set or neither is.
    if (parser.isSet(lateEvery)) {
        const auto every = wholeNumber(parser.value(lateEvery), 1, kMaxLateEvery);
        if (!every)
            return failed(QStringLiteral("--late-every must be a number of replies from 1 to %1, "
                                         "not '%2'.")
                              .arg(kMaxLateEvery)
                              .arg(parser.value(lateEvery)));
        // From 1 up, since a reply picked to come 0 ms later would not be late at all.
        const auto ms = wholeNumber(parser.value(lateMs), 1, kMaxLateMs);
        if (!ms)
            return failed(QStringLiteral("--late-ms must be a number of milliseconds from 1 to "
                                         "%1, not '%2'.")
                              .arg(kMaxLateMs)
                              .arg(parser.value(lateMs)));
        // Both are written after both have passed. With 3 and 200, replies 3, 6, 9 and so on each
        // start 200 ms later.
        faults.lateEvery = *every;
        faults.lateMs = *ms;
    }
    // Comes after all the faults have been read, because clashOf looks at the values in faults and
    // not at the options. A wrong value is therefore told before a clash: "--split x" together
    // with --silent and --noise gets the message on --split.
    if (const QString clash = clashOf(faults); !clash.isEmpty())
        return failed(clash);

    // The one way to outcome Run, reached when each check above has passed. Opening the port or
    // making the link is left to whoever receives the options, so problems there are not found
    // here.
    ParsedOptions parsed;
    parsed.outcome = ParsedOptions::Outcome::Run;
    parsed.options = options;
    return parsed;
}
