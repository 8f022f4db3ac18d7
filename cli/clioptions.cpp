/*
 * Turns the command line, with any --config file merged in, into a ParsedCli that holds options to
 * run with, a request for help or version, or a refusal in words. parseCli drives it: it marks
 * negative numbers, puts the file's options first, lets QCommandLineParser split the text, finds
 * the command and then checks the values group by group. The first fault ends the work, so one
 * message comes back at a time. The order of the groups matters, as later checks read fields that
 * earlier ones filled. The set and calibrate commands have helpers that write into the same
 * CliOptions and return an empty string on success.
 */
#include "clioptions.h"

#include "commandtable.h"

#include "calibration.h"
#include "global.h"
#include "labelsheet.h"
#include "modulecodes.h"
#include "moduleregisters.h"
#include "portline.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// Builds a fresh result with nothing but the message in it, so options gathered before the refusal
// are dropped and cannot be used half filled.
ParsedCli failed(const QString& message) {
    ParsedCli parsed;
    parsed.error = message;
    return parsed;
}

// Base 10 is fixed, so "0x10" is refused and "010" is ten. Empty text, trailing letters and
// numbers too big for an int clear ok and give nullopt, the same answer as a value outside low to
// high; both bounds are allowed values.
std::optional<int> wholeNumber(const QString& text, int low, int high) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// "CH3", "ch3" or "3".
std::optional<int> channelNumber(QString text) {
    text = text.trimmed();
    // Dropping the two letters leaves the number to wholeNumber, which trims again: "CH 3" becomes
    // " 3" and then 3. A bare "CH" leaves empty text and is refused.
    if (text.startsWith(QLatin1String("CH"), Qt::CaseInsensitive))
        text = text.mid(2);
    return wholeNumber(text, 1, ModuleRegisters::kChannels);
}

// The register and value of a set command, with the same ranges the window
// allows; the reason for a refusal otherwise.
QString setValue(CliOptions& o) {
    using namespace ModuleRegisters;
    // Relies on parseCli having checked the word and the argument count first: offset and type
    // come with three arguments, the others with two. The value is the last argument in both
    // shapes, so one line serves "offset 2 -0.4" and "baud 9600".
    const QString& what = o.args[0];
    const QString& value = o.args.last();
    if (what == QLatin1String("offset") || what == QLatin1String("type")) {
        const auto channel = channelNumber(o.args[1]);
        if (!channel)
            return QStringLiteral("the channel must be CH1 to CH8, not '%1'.").arg(o.args[1]);
        if (what == QLatin1String("offset")) {
            // The range in the message is that of a signed 16-bit count of tenths: -32768 to
            // 32767.
            const auto tenths = ModuleCodes::offsetTenths(value);
            if (!tenths)
                return QStringLiteral("the offset of CH%1 must be a number from -3276.8 to "
                                      "3276.7, not '%2'.")
                    .arg(*channel)
                    .arg(value);
            // Channels count from 1 and their registers follow one another, so CH1 is the base
            // register itself and CH3 is the base plus 2. The type registers below are reached the
            // same way.
            o.setRegister = quint16(kOffsetCH1 + *channel - 1);
            // The cast keeps the low 16 bits, so a negative count goes out in two's complement: -4
            // tenths becomes 65532.
            o.setValue = quint16(*tenths);
        } else {
            const auto code = ModuleCodes::sensorTypeCode(value);
            if (!code)
                return QStringLiteral("the type of CH%1 must be PT100 or PT1000, not '%2'.")
                    .arg(*channel)
                    .arg(value);
            o.setRegister = quint16(kSensorTypeCH1 + *channel - 1);
            o.setValue = quint16(*code);
        }
    } else if (what == QLatin1String("station")) {
        // This is the value to write into the module, with a wider range than --station, which
        // picks the module to talk to and stops at kMaxStation.
        const auto n = ModuleCodes::stationEntry(value);
        if (!n)
            return QStringLiteral("the station address must be a whole number from 0 to 65535, "
                                  "not '%1'.")
                .arg(value);
        o.setRegister = kStationAddress;
        o.setValue = *n;
    } else if (what == QLatin1String("baud")) {
        // The bounds here merely make the text a positive number; the list of settable rates below
        // decides. The unusable rate is tested before that list so that its refusal can give the
        // reason instead of the general message.
        const auto rate = wholeNumber(value, 1, 10'000'000);
        if (rate && *rate == ModuleCodes::kUnusableRate)
            return QStringLiteral("the module does not run at 43000 bit/s: a module set to it "
                                  "could not be reached.");
        if (!rate || !ModuleCodes::settableRates().contains(*rate))
            return QStringLiteral("the rate must be one of 1200, 2400, 4800, 9600, 19200, "
                                  "38400, 56000, 57600, 115200, not '%1'.")
                .arg(value);
        o.setRegister = kBaudIndex;
        // The register takes the rate's index, not the rate. The lookup comes after the settable
        // check, so it is asked for a rate known to be in that list.
        o.setValue = quint16(ModuleCodes::indexOfRate(*rate));
    } else if (what == QLatin1String("parity")) {
        const auto code = ModuleCodes::parityCode(value);
        if (!code)
            return QStringLiteral("the parity must be none, odd or even, not '%1'.").arg(value);
        o.setRegister = kParity;
        o.setValue = quint16(*code);
    } else {
        // The last branch takes whatever word is left as the stop bits. That holds because
        // parseCli refuses unknown words before calling; a new set word needs a branch above as
        // well as a place in parseCli's list.
        const auto code = ModuleCodes::stopBitsCode(value);
        if (!code)
            return QStringLiteral("the stop bits must be 1, 1.5 or 2, not '%1'.").arg(value);
        o.setRegister = kStopBits;
        o.setValue = quint16(*code);
    }
    // An empty string means success: setRegister and setValue are then both filled in. On a
    // refusal neither has been touched.
    return {};
}

// The calibration's reference(s), channels and sample count.
QString calibrateOptions(CliOptions& o, const QString& ref, const QString& channels,
                         const QString& samples) {
    // An absent --ref and an empty one arrive here alike, as empty text, and get the same answer.
    if (ref.isEmpty())
        return QStringLiteral("calibrate needs --ref, the reference temperature in °C.");
    const auto list = parseNumberList(channels, 1, ModuleRegisters::kChannels);
    if (!list)
        return QStringLiteral("--channels must list channels such as 1-8 or 2,5, not '%1'.")
            .arg(channels);
    // Users count channels from 1, the options hold them from 0: "2,5" is stored as 1 and 4.
    for (const int ch : *list)
        o.calibrateChannels.append(ch - 1);
    // parseNumberList keeps the order typed, so "5,2" would be held as 4, 1 without this; sorted
    // it is 1, 4.
    std::sort(o.calibrateChannels.begin(), o.calibrateChannels.end());
    // "25,0" is a decimal comma, not two references: refused, so that no
    // channel is calibrated to 0 °C by a slip of locale.
    static const QRegularExpression decimalComma(QStringLiteral("^\\s*[-+]?\\d+,\\d+\\s*$"));
    // The pattern is one comma between two runs of digits with no point. It therefore also stops
    // "25,30", which has to be written "25.0,30.0", while "20,25,30" has two commas and passes.
    // The message offers the text with a point, "25.0" for "25,0".
    if (decimalComma.match(ref).hasMatch())
        return QStringLiteral("--ref '%1': use a decimal point (%2); references for several "
                              "channels each take theirs, as 25.0,30.0.")
            .arg(ref, QString(ref).replace(u',', u'.').trimmed());
    const QStringList refs = ref.split(u',');
    // Must follow the channel list, whose size it compares with. With channels 2,5 either "25.0"
    // or "25.0,30.0" is accepted; three temperatures are refused, so none is dropped or left
    // without a channel.
    if (refs.size() != 1 && refs.size() != o.calibrateChannels.size())
        return QStringLiteral("--ref takes one temperature, or one per channel (%1), not %2.")
            .arg(o.calibrateChannels.size())
            .arg(refs.size());
    for (const QString& r : refs) {
        bool ok = false;
        const double t = r.trimmed().toDouble(&ok);
        if (!ok || !Calibration::referenceValid(t))
            return QStringLiteral("--ref must be a temperature from -200 to 850 °C, not '%1'.")
                .arg(r);
        o.references.append(t);
    }
    const auto n = wholeNumber(samples, 1, 100);
    if (!n)
        return QStringLiteral("--samples must be from 1 to 100, not '%1'.").arg(samples);
    o.samples = *n;
    return {};
}

} // namespace

// Reads lists such as "3-5,4,1" into 3, 4, 5, 1: ranges are spread out, repeats are dropped and
// the first appearance sets the order. One bad piece refuses the whole text, and so does an empty
// piece, as in "1,,2". A list that is returned has at least one number in it.
std::optional<QList<int>> parseNumberList(const QString& text, int low, int high) {
    QList<int> numbers;
    if (text.trimmed().isEmpty())
        return std::nullopt;
    for (const QString& piece : text.split(u',')) {
        // The search starts at the second character so that a leading minus is not taken for a
        // range dash: "-5" stays one number and is judged against low. In "5-" the part after the
        // dash is empty and the piece is refused.
        const qsizetype dash = piece.indexOf(u'-', 1);
        const auto first = wholeNumber(dash < 0 ? piece : piece.left(dash), low, high);
        const auto last = dash < 0 ? first : wholeNumber(piece.mid(dash + 1), low, high);
        // A range has to run upwards: "8-1" is refused rather than turned round or read as empty.
        // For a single number last is first, so the loop below runs once.
        if (!first || !last || *last < *first)
            return std::nullopt;
        for (int n = *first; n <= *last; ++n) {
            // Overlapping pieces such as "1-4,3" would otherwise list 3 twice.
            if (!numbers.contains(n))
                numbers.append(n);
        }
    }
    return numbers;
}

// Splits "HOST:PORT" without looking the host up. ":502" is valid and gives an empty host, which
// the option messages describe as every address. Port 0 is refused.
std::optional<Endpoint> parseEndpoint(const QString& text) {
    const QString t = text.trimmed();
    // The last colon is the one before the port, since a bracketed IPv6 address has colons of its
    // own: "[::1]:502" splits into "[::1]" and 502, and the brackets are then taken off. Bare
    // "::1:502" leaves a host with colons, where address and port cannot be told apart.
    const qsizetype colon = t.lastIndexOf(u':');
    if (colon < 0)
        return std::nullopt;
    QString host = t.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return std::nullopt; // an IPv6 address goes in brackets
    const auto port = wholeNumber(t.mid(colon + 1), 1, 65535);
    if (!port || host.contains(u'/') || host.contains(u' '))
        return std::nullopt;
    return Endpoint{host, quint16(*port)};
}

// Rewrites "key = value" lines as "--key value" arguments, so that a file's values pass the same
// checks as typed ones. An empty list is also what a file of blank lines and notes gives, so the
// caller has to look at error, which is written on a refusal and left alone otherwise. error must
// not be null.
QStringList configArguments(const QString& path, const QStringList& valueOptions,
                            const QStringList& flagOptions, QString* error) {
    QFile file(path);
    // A configuration is a few lines: more than 64 KiB is no configuration.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    // One byte more than the limit is asked for: a file of exactly 65536 bytes passes, while a
    // longer one yields 65537 and is refused without being read to its end.
    const QByteArray data = file.read(64 * 1024 + 1);
    if (data.size() > 64 * 1024) {
        *error = QStringLiteral("%1: more than 64 KiB, too big for a configuration").arg(path);
        return {};
    }
    QStringList args;
    int number = 0;
    for (const QString& raw : QString::fromUtf8(data).split(u'\n')) {
        // Counted before blank lines and notes are skipped, so the number in a message is the one
        // an editor shows.
        ++number;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // The first equals sign splits the line, so a value may hold more of them. A # counts as a
        // note only at the start of a line; after a value it is part of that value.
        const qsizetype equals = line.indexOf(u'=');
        const QString key = line.left(equals).trimmed();
        const QString value = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
        // Returns an empty list, so arguments collected from earlier lines are not handed out
        // along with an error.
        const auto refuse = [&](const QString& why) {
            *error = QStringLiteral("%1 line %2: %3").arg(path).arg(number).arg(why);
            return QStringList();
        };
        if (equals < 0)
            return refuse(QStringLiteral("not \"key = value\""));
        // A flag takes no value on the command line, so "json = true" becomes a bare --json and
        // "json = false" adds nothing. The words are matched exactly: "True" or "yes" is refused.
        if (flagOptions.contains(key)) {
            if (value == QLatin1String("true"))
                args << QStringLiteral("--") + key;
            else if (value != QLatin1String("false"))
                return refuse(QStringLiteral("%1 is true or false, not '%2'").arg(key, value));
        } else if (valueOptions.contains(key)) {
            // Name and value go in as two separate arguments, so the value needs no quoting and
            // may contain spaces.
            args << QStringLiteral("--") + key << value;
        } else {
            return refuse(QStringLiteral("unknown key '%1'").arg(key));
        }
    }
    return args;
}

// Expects the program's name as the first argument, as QCommandLineParser does, which is why the
// loops below start at 1. Nothing is printed and the process is not ended here: help, version and
// refusals go back to the caller in the result.
ParsedCli parseCli(const QStringList& arguments) {
    QCommandLineParser parser;
    // Lets short options share one dash, and lets a value follow directly: "-vb9600" is -v with -b
    // 9600. Long names therefore need two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version(QStringLiteral("version"), {});
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")}, {},
                                  QStringLiteral("port"));
    const QCommandLineOption baud({QStringLiteral("b"), QStringLiteral("baud")}, {},
                                  QStringLiteral("rate"));
    const QCommandLineOption parity(QStringLiteral("parity"), {}, QStringLiteral("parity"));
    const QCommandLineOption stop(QStringLiteral("stop"), {}, QStringLiteral("n"));
    const QCommandLineOption rs485(QStringLiteral("rs485"), {}, QStringLiteral("mode"));
    const QCommandLineOption rtsDelay(QStringLiteral("rts-delay"), {}, QStringLiteral("ms"));
    const QCommandLineOption station({QStringLiteral("s"), QStringLiteral("station")}, {},
                                     QStringLiteral("n"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), {}, QStringLiteral("ms"));
    const QCommandLineOption retries(QStringLiteral("retries"), {}, QStringLiteral("n"));
    const QCommandLineOption json(QStringLiteral("json"), {});
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")}, {});
    const QCommandLineOption interval(QStringLiteral("interval"), {}, QStringLiteral("s"));
    const QCommandLineOption count(QStringLiteral("count"), {}, QStringLiteral("n"));
    const QCommandLineOption csv(QStringLiteral("csv"), {}, QStringLiteral("file"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), {});
    const QCommandLineOption restart(QStringLiteral("restart"), {});
    const QCommandLineOption stationToo(QStringLiteral("station-too"), {});
    const QCommandLineOption ports(QStringLiteral("ports"), {}, QStringLiteral("list"));
    const QCommandLineOption rates(QStringLiteral("rates"), {}, QStringLiteral("list"));
    const QCommandLineOption stations(QStringLiteral("stations"), {}, QStringLiteral("range"));
    const QCommandLineOption turnaround(QStringLiteral("turnaround"), {}, QStringLiteral("ms"));
    const QCommandLineOption latency(QStringLiteral("latency"), {}, QStringLiteral("ms"));
    const QCommandLineOption ref(QStringLiteral("ref"), {}, QStringLiteral("degrees"));
    const QCommandLineOption channels(QStringLiteral("channels"), {}, QStringLiteral("list"));
    const QCommandLineOption samples(QStringLiteral("samples"), {}, QStringLiteral("n"));
    const QCommandLineOption yes(QStringLiteral("yes"), {});
    const QCommandLineOption record(QStringLiteral("record"), {}, QStringLiteral("file"));
    const QCommandLineOption metrics(QStringLiteral("metrics"), {}, QStringLiteral("address"));
    const QCommandLineOption mqtt(QStringLiteral("mqtt"), {}, QStringLiteral("url"));
    const QCommandLineOption mqttPrefix(QStringLiteral("mqtt-prefix"), {}, QStringLiteral("p"));
    const QCommandLineOption name(QStringLiteral("name"), {}, QStringLiteral("name"));
    const QCommandLineOption mqttCa(QStringLiteral("mqtt-ca"), {}, QStringLiteral("file"));
    const QCommandLineOption mqttCert(QStringLiteral("mqtt-cert"), {}, QStringLiteral("file"));
    const QCommandLineOption mqttKey(QStringLiteral("mqtt-key"), {}, QStringLiteral("file"));
    const QCommandLineOption mqttUser(QStringLiteral("mqtt-user"), {}, QStringLiteral("name"));
    const QCommandLineOption mqttPasswordFile(QStringLiteral("mqtt-password-file"), {},
                                              QStringLiteral("file"));
    const QCommandLineOption webConfig(QStringLiteral("web-config"), {}, QStringLiteral("file"));
    const QCommandLineOption modbusTcp(QStringLiteral("modbus-tcp"), {}, QStringLiteral("address"));
    const QCommandLineOption share(QStringLiteral("share"), {}, QStringLiteral("address"));
    const QCommandLineOption readOnly(QStringLiteral("read-only"), {});
    const QCommandLineOption gatewayTimeout(QStringLiteral("gateway-timeout"), {},
                                            QStringLiteral("ms"));
    const QCommandLineOption writeFrom(QStringLiteral("write-from"), {}, QStringLiteral("cidrs"));
    const QCommandLineOption maxClients(QStringLiteral("max-clients"), {}, QStringLiteral("n"));
    const QCommandLineOption clientIdle(QStringLiteral("client-idle"), {}, QStringLiteral("s"));
    const QCommandLineOption config(QStringLiteral("config"), {}, QStringLiteral("file"));
    const QCommandLineOption templ(QStringLiteral("template"), {}, QStringLiteral("file"));
    const QCommandLineOption plan(QStringLiteral("plan"), {}, QStringLiteral("file"));
    const QCommandLineOption report(QStringLiteral("report"), {}, QStringLiteral("file"));
    const QCommandLineOption labels(QStringLiteral("labels"), {}, QStringLiteral("file"));
    const QCommandLineOption labelsAll(QStringLiteral("labels-all"), {});
    const QCommandLineOption labelsStart(QStringLiteral("labels-start"), {}, QStringLiteral("n"));
    const QCommandLineOption records(QStringLiteral("records"), {}, QStringLiteral("dir"));
    // This list does more than feed the parser: the keys allowed in a configuration file and the
    // check that an option fits the command are both taken from it. An option declared above but
    // not put here is unknown to all three.
    QList<QCommandLineOption> all = {
        help,       version,    port,     baud,     parity,   stop,       station,       timeout,
        retries,    json,       verbose,  interval, count,    csv,        dryRun,        restart,
        ports,      rates,      stations, ref,      channels, samples,    yes,           record,
        stationToo, turnaround, latency,  metrics,  mqtt,     mqttPrefix, modbusTcp,     share,
        readOnly,   config,     templ,    plan,     report,   labels,     gatewayTimeout};
    all << rs485 << rtsDelay << labelsAll << labelsStart << records << name;
    all += {writeFrom, maxClients, clientIdle};
    all += {mqttCa, mqttCert, mqttKey, mqttUser, mqttPasswordFile, webConfig};
    parser.addOptions(all);

    // A negative number is a value ("set offset 2 -0.4"), not an option:
    // it passes the parser under a mark and gets its text back afterwards.
    const QString negativeMark = QStringLiteral("\x01");
    // A minus followed by a digit or a point is a number, so "-0.4" and "-.5" are marked while
    // "-b" is not. An option named with a digit could not be used because of this.
    static const QRegularExpression negative(QStringLiteral("^-[0-9.]"));
    QStringList marked = arguments;
    for (qsizetype i = 1; i < marked.size(); ++i) {
        if (negative.match(marked[i]).hasMatch())
            marked[i].prepend(negativeMark);
    }
    // A configuration file's options go before the command line's, so that
    // an option given on the command line wins (the parser takes the last).
    for (qsizetype i = 1; i < marked.size(); ++i) {
        // Brings "--config=FILE" to the two-argument form, so the search below has one spelling to
        // look for. The 9 is the length of "--config=". The file name is inserted behind before
        // the option itself is overwritten, because it is cut from that text.
        if (marked[i].startsWith(QLatin1String("--config="))) {
            marked.insert(i + 1, marked[i].mid(9));
            marked[i] = QStringLiteral("--config");
        }
    }
    if (const qsizetype at = marked.indexOf(QStringLiteral("--config")); at > 0) {
        if (at + 1 >= marked.size())
            return failed(QStringLiteral("--config needs a file."));
        QStringList valueOptions, flagOptions;
        // The long name stands last in each option's names, as in p, port, and is the key in the
        // file. An option without a value name is a flag. Leaving config out means that one file
        // cannot pull in another.
        for (const QCommandLineOption& option : all) {
            const QString& name = option.names().constLast();
            if (name == QLatin1String("config") || name == QLatin1String("help") ||
                name == QLatin1String("version"))
                continue;
            (option.valueName().isEmpty() ? flagOptions : valueOptions) << name;
        }
        QString why;
        const QStringList fromFile =
            configArguments(marked[at + 1], valueOptions, flagOptions, &why);
        // The text of the error decides, not the list, since a file without settings rightly gives
        // no arguments.
        if (!why.isEmpty())
            return failed(why + u'.');
        // Each insert at position 1 pushes the earlier ones back, so walking from the end keeps
        // the order: for --port COM3, COM3 goes in first and --port then lands before it. Negative
        // values from the file need the mark too, as the pass over the arguments is already done.
        for (qsizetype i = fromFile.size() - 1; i >= 0; --i)
            marked.insert(1, negative.match(fromFile[i]).hasMatch() ? negativeMark + fromFile[i]
                                                                    : fromFile[i]);
    }
    // parse() reports a fault through its return value, where process() would print it and end the
    // program.
    if (!parser.parse(marked)) {
        QString text = parser.errorText();
        return failed(text.endsWith(u'.') ? text : text + u'.');
    }
    // Read values through this, not through parser.value(), or a negative number keeps its mark
    // and fails to convert. An option that was not given yields empty text, the same as one given
    // as "", so checks that must tell them apart ask isSet as well.
    const auto value = [&](const QCommandLineOption& option) {
        QString text = parser.value(option);
        return text.startsWith(negativeMark) ? text.mid(1) : text;
    };
    ParsedCli parsed;
    // Answered before the command is looked up, so --help works with no command or an unknown one.
    // A bad configuration file or an unknown option is still reported first.
    if (parser.isSet(help)) {
        parsed.outcome = ParsedCli::Outcome::Help;
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.outcome = ParsedCli::Outcome::Version;
        return parsed;
    }
    CliOptions& o = parsed.options;
    QStringList positional = parser.positionalArguments();
    // The parser hands positional arguments over with their marks, so "set offset 2 -0.4" gets its
    // "-0.4" back here, before setValue reads it.
    for (QString& argument : positional) {
        if (argument.startsWith(negativeMark))
            argument.remove(0, 1);
    }
    if (positional.isEmpty())
        return failed(QStringLiteral("no command given."));
    o.command = positional.first();
    o.args = positional.mid(1);
    const CliCommand* command = findCliCommand(o.command);
    if (!command)
        return failed(QStringLiteral("unknown command '%1'.").arg(o.command));

    // Options that belong to one command are refused elsewhere, so that a
    // misplaced --dry-run never passes unnoticed.
    for (const QCommandLineOption& option : all) {
        const QString& name = option.names().constLast();
        QStringList owners;
        for (const CliCommand& c : cliCommands()) {
            if (c.options.contains(name))
                owners << c.name;
        }
        // An option that no command lists has no owners and is accepted with each of them. Options
        // from a configuration file have been merged by now, so a key that belongs to another
        // command is refused here as well.
        if (!owners.isEmpty() && parser.isSet(option) && !owners.contains(o.command))
            return failed(QStringLiteral("--%1 goes only with %2.")
                              .arg(name, owners.join(QStringLiteral(", "))));
    }

    LineOptions& line = o.line;
    line.port = value(port).trimmed();
    if (parser.isSet(port) && line.port.isEmpty())
        return failed(QStringLiteral("--port needs a port: COMn or a device path."));
    if (parser.isSet(baud)) {
        // The upper bound just keeps the number sensible; BaudToCode decides, with a negative code
        // for a rate the PC port cannot run at.
        const auto rate = wholeNumber(value(baud), 1, 10'000'000);
        if (!rate)
            return failed(QStringLiteral("--baud must be a bit rate, not '%1'.").arg(value(baud)));
        if (Global::BaudToCode(*rate) < 0)
            return failed(QStringLiteral("--baud %1: a PC port does not run at that rate (it "
                                         "runs at %2).")
                              .arg(*rate)
                              .arg(PortLine::rateNames().join(QStringLiteral(", "))));
        line.baud = *rate;
    }
    if (parser.isSet(parity)) {
        const auto code = ModuleCodes::parityCode(value(parity));
        if (!code)
            return failed(
                QStringLiteral("--parity must be none, even or odd, not '%1'.").arg(value(parity)));
        line.parity = *code;
    }
    if (parser.isSet(stop)) {
        // A PC port knows one or two stop bits; a module set to 1.5 is heard at 2.
        const auto n = wholeNumber(value(stop), 1, 2);
        if (!n)
            return failed(QStringLiteral("--stop must be 1 or 2, not '%1'.").arg(value(stop)));
        line.stopBits = *n;
    }
    if (parser.isSet(rs485)) {
        const auto mode = LineDirection::modeOf(value(rs485));
        if (!mode)
            return failed(
                QStringLiteral("--rs485 must be adapter, kernel, rts or rts-low, not '%1'.")
                    .arg(value(rs485)));
        line.direction.mode = *mode;
    }
    if (parser.isSet(rtsDelay)) {
        // Looks at the mode stored just above, so --rs485 has to be handled first. Delays given
        // with the adapter mode are refused instead of being ignored.
        if (line.direction.mode == LineDirection::Mode::Adapter)
            return failed(QStringLiteral("--rts-delay goes with --rs485 kernel, rts or rts-low."));
        const auto delayed = LineDirection::withDelays(line.direction, value(rtsDelay));
        if (!delayed)
            return failed(QStringLiteral("--rts-delay must be BEFORE,AFTER in ms, each 0 to %1, "
                                         "not '%2'.")
                              .arg(LineDirection::kMaxDelayMs)
                              .arg(value(rtsDelay)));
        line.direction = *delayed;
    }
    if (parser.isSet(station)) {
        // Station 0 is accepted here, while the --stations list further down starts at
        // kMinStation.
        const auto n = wholeNumber(value(station), 0, ModuleRegisters::kMaxStation);
        if (!n)
            return failed(QStringLiteral("--station must be a number from 0 to %1, not '%2'.")
                              .arg(ModuleRegisters::kMaxStation)
                              .arg(value(station)));
        line.station = *n;
    }
    if (parser.isSet(timeout)) {
        const auto ms = wholeNumber(value(timeout), 10, 600'000);
        if (!ms)
            return failed(QStringLiteral("--timeout must be from 10 to 600000 ms, not '%1'.")
                              .arg(value(timeout)));
        line.timeoutMs = *ms;
        // Records that the value was asked for, since timeoutMs alone cannot show whether it was
        // typed or is the default. retriesSet does the same for the retries.
        line.timeoutSet = true;
    }
    if (parser.isSet(retries)) {
        const auto n = wholeNumber(value(retries), 0, 100);
        if (!n)
            return failed(
                QStringLiteral("--retries must be from 0 to 100, not '%1'.").arg(value(retries)));
        line.retries = *n;
        line.retriesSet = true;
    }
    o.json = parser.isSet(json);
    o.verbose = parser.isSet(verbose);

    if (parser.isSet(interval)) {
        bool ok = false;
        const double s = value(interval).trimmed().toDouble(&ok);
        // serve may poll back to back; a watch or a calibration needs a pause.
        const double lowest = o.command == QLatin1String("serve") ? 0 : 0.1;
        if (!ok || !std::isfinite(s) || s < lowest || s > 86'400)
            return failed(QStringLiteral("--interval must be from %1 to 86400 seconds, not '%2'.")
                              .arg(lowest)
                              .arg(value(interval)));
        o.intervalS = s;
    }
    if (parser.isSet(count)) {
        bool ok = false;
        const qint64 n = value(count).trimmed().toLongLong(&ok);
        if (!ok || n < 1)
            return failed(QStringLiteral("--count must be a number of samples from 1, not '%1'.")
                              .arg(value(count)));
        o.count = n;
    }
    o.csvFile = value(csv);
    if (parser.isSet(csv) && o.csvFile.isEmpty())
        return failed(QStringLiteral("--csv needs a file name."));
    o.dryRun = parser.isSet(dryRun);
    o.restart = parser.isSet(restart);
    o.stationToo = parser.isSet(stationToo);
    if (parser.isSet(ports)) {
        QList<int> numbers;
        for (QString piece : value(ports).split(u',')) {
            // Removes the letters wherever they stand in the piece, so "COM1-COM3" becomes "1-3"
            // and is read as a range.
            piece = piece.trimmed().remove(QStringLiteral("COM"), Qt::CaseInsensitive);
            const auto list = parseNumberList(piece, 1, 100);
            if (!list)
                return failed(QStringLiteral("--ports must list ports such as COM1,COM3 or 1-16, "
                                             "not '%1'.")
                                  .arg(value(ports)));
            for (const int n : *list) {
                // parseNumberList drops repeats within one piece; this drops them between pieces,
                // as in "1-4,COM3".
                if (!numbers.contains(n))
                    numbers.append(n);
            }
        }
        o.ports = numbers;
    }
    if (parser.isSet(rates)) {
        const QList<qint32> settable = ModuleCodes::settableRates();
        for (const QString& piece : value(rates).split(u',')) {
            const auto rate = wholeNumber(piece, 1, 10'000'000);
            if (!rate || !settable.contains(*rate))
                return failed(QStringLiteral("--rates must list rates of the module's list "
                                             "(1200 to 115200 but 43000), not '%1'.")
                                  .arg(piece));
            // Repeats are dropped and the order typed is kept.
            if (!o.rates.contains(*rate))
                o.rates.append(*rate);
        }
    }
    if (parser.isSet(stations)) {
        const auto list = parseNumberList(value(stations), ModuleRegisters::kMinStation,
                                          ModuleRegisters::kMaxStation);
        if (!list)
            return failed(QStringLiteral("--stations must be a range such as 1-10 or 3,7 within "
                                         "1 to 247, not '%1'.")
                              .arg(value(stations)));
        o.stations = *list;
    }
    if (parser.isSet(turnaround)) {
        const auto ms = wholeNumber(value(turnaround), 1, 1000);
        if (!ms)
            return failed(QStringLiteral("--turnaround must be from 1 to 1000 ms, not '%1'.")
                              .arg(value(turnaround)));
        o.turnaroundMs = *ms;
    }
    if (parser.isSet(latency)) {
        const auto ms = wholeNumber(value(latency), 0, 1000);
        if (!ms)
            return failed(QStringLiteral("--latency must be from 0 to 1000 ms, not '%1'.")
                              .arg(value(latency)));
        o.latencyMs = *ms;
    }

    for (const auto& [option, field] :
         {std::pair{&metrics, &o.metrics}, {&modbusTcp, &o.modbusTcp}, {&share, &o.share}}) {
        if (!parser.isSet(*option))
            continue;
        *field = value(*option).trimmed();
        // The endpoint is parsed for its check alone and the result thrown away; the field keeps
        // the trimmed text, so whoever opens the listener has to parse it again.
        if (!parseEndpoint(*field))
            return failed(QStringLiteral("--%1 must be HOST:PORT (or :PORT for every address), "
                                         "not '%2'.")
                              .arg(option->names().constLast(), *field));
    }
    if (parser.isSet(mqtt)) {
        o.mqtt = value(mqtt).trimmed();
        const QUrl url(o.mqtt, QUrl::StrictMode);
        const bool tls = url.scheme() == QLatin1String("mqtts");
        if (!url.isValid() || !(tls || url.scheme() == QLatin1String("mqtt")) ||
            url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment())
            return failed(QStringLiteral("--mqtt must be mqtt://HOST[:PORT] or "
                                         "mqtts://HOST[:PORT], not '%1'.")
                              .arg(o.mqtt));
        // A password given here would show in every process listing.
        if (!url.password().isEmpty())
            return failed(QStringLiteral("--mqtt takes no password in the address (it would "
                                         "show in every process listing): put it in a file "
                                         "and give --mqtt-password-file FILE."));
        o.mqttUser = value(mqttUser);
        // The user may come from the address or from --mqtt-user, and from both if they agree.
        // After the next step mqttUser holds the name from either source.
        if (!url.userName().isEmpty() && parser.isSet(mqttUser) && o.mqttUser != url.userName())
            return failed(QStringLiteral("--mqtt names the user %1, --mqtt-user %2: give one.")
                              .arg(url.userName(), o.mqttUser));
        if (o.mqttUser.isEmpty())
            o.mqttUser = url.userName();
        o.mqttCa = value(mqttCa);
        o.mqttCert = value(mqttCert);
        o.mqttKey = value(mqttKey);
        // Certificate files with a plain mqtt address are refused, so nobody takes the connection
        // for an encrypted one because the files were given.
        if (!tls && (parser.isSet(mqttCa) || parser.isSet(mqttCert) || parser.isSet(mqttKey)))
            return failed(QStringLiteral("--mqtt-ca, --mqtt-cert and --mqtt-key are for a TLS "
                                         "broker: give --mqtt mqtts://HOST[:PORT]."));
        // True when exactly one of the two is empty. Both absent is fine, and so is both given.
        if (o.mqttCert.isEmpty() != o.mqttKey.isEmpty())
            return failed(QStringLiteral("--mqtt-cert and --mqtt-key go together: a client "
                                         "certificate and its key."));
        o.mqttPasswordFile = value(mqttPasswordFile);
        if (parser.isSet(mqttPasswordFile) && o.mqttUser.isEmpty())
            return failed(QStringLiteral("--mqtt-password-file needs the user: --mqtt-user NAME "
                                         "or mqtt://NAME@HOST."));
    } else {
        for (const QCommandLineOption* option :
             {&mqttCa, &mqttCert, &mqttKey, &mqttUser, &mqttPasswordFile}) {
            if (parser.isSet(*option))
                return failed(
                    QStringLiteral("--%1 needs --mqtt.").arg(option->names().constLast()));
        }
    }
    o.webConfig = value(webConfig);
    // Reads o.metrics, so it must stay behind the loop that fills in the listener addresses.
    if (parser.isSet(webConfig) && (o.webConfig.isEmpty() || o.metrics.isEmpty()))
        return failed(QStringLiteral("--web-config FILE locks the --metrics listener: give both."));
    o.mqttPrefix = value(mqttPrefix).trimmed();
    // # and + are MQTT's wildcards for subscriptions and are not allowed in a topic that is
    // published to. Without the option the prefix is left empty and is not checked.
    if (parser.isSet(mqttPrefix) && (o.mqttPrefix.isEmpty() || o.mqttPrefix.contains(u'#') ||
                                     o.mqttPrefix.contains(u'+') || o.mqttPrefix.endsWith(u'/')))
        return failed(QStringLiteral("--mqtt-prefix must be a topic without #, + or a trailing /, "
                                     "not '%1'.")
                          .arg(o.mqttPrefix));
    o.name = value(name).trimmed(); // checked by serve, whose name it is
    o.readOnly = parser.isSet(readOnly);
    if (parser.isSet(gatewayTimeout)) {
        const auto ms = wholeNumber(value(gatewayTimeout), 10, 60'000);
        if (!ms)
            return failed(QStringLiteral("--gateway-timeout must be from 10 to 60000 ms, not '%1'.")
                              .arg(value(gatewayTimeout)));
        o.gatewayTimeoutMs = *ms;
    }
    // Checked as subnets by serve, which has the network library.
    o.writeFrom = value(writeFrom).trimmed();
    if (parser.isSet(maxClients)) {
        const auto n = wholeNumber(value(maxClients), 1, 10'000);
        if (!n)
            return failed(QStringLiteral("--max-clients must be from 1 to 10000, not '%1'.")
                              .arg(value(maxClients)));
        o.maxClients = *n;
    }
    if (parser.isSet(clientIdle)) {
        const auto s = wholeNumber(value(clientIdle), 0, 86'400);
        if (!s)
            return failed(QStringLiteral("--client-idle must be from 0 to 86400 seconds, not '%1'.")
                              .arg(value(clientIdle)));
        o.clientIdleS = *s;
    }
    if (o.command == QLatin1String("serve")) {
        // Checked here because an absent --stations is no fault for the option's own block above,
        // which runs when the option is given.
        if (o.stations.isEmpty())
            return failed(QStringLiteral("serve needs --stations LIST, the stations to poll."));
    }

    if (o.command == QLatin1String("commission")) {
        for (const auto& [option, field] :
             {std::pair{&templ, &o.templateFile}, {&plan, &o.planFile}, {&report, &o.reportFile}}) {
            *field = value(*option);
            // An absent option and an empty file name both give empty text, so one test covers
            // them and names the first of the three that is missing.
            if (field->isEmpty())
                return failed(QStringLiteral("commission needs --template FILE, --plan FILE and "
                                             "--report FILE (--%1 is missing).")
                                  .arg(option->names().constFirst()));
        }
        // Modules come from the factory at 9600 bit/s, whatever rate the
        // console used last.
        if (!line.baud)
            line.baud = 9600;
        o.labelsFile = value(labels);
        if (parser.isSet(labels) && o.labelsFile.isEmpty())
            return failed(QStringLiteral("--labels needs a file name."));
        // labelsFile has to be read before this. Label settings without a label file would have no
        // effect, so they are refused.
        for (const QCommandLineOption* option : {&labelsAll, &labelsStart}) {
            if (parser.isSet(*option) && o.labelsFile.isEmpty())
                return failed(QStringLiteral("--%1 needs --labels FILE.pdf.")
                                  .arg(option->names().constFirst()));
        }
        o.labelsAll = parser.isSet(labelsAll);
        if (parser.isSet(labelsStart)) {
            const auto first = wholeNumber(value(labelsStart), 1, kLabelsPerPage);
            if (!first)
                return failed(QStringLiteral("--labels-start must be a label of the sheet, 1 to "
                                             "%1, not '%2'.")
                                  .arg(kLabelsPerPage)
                                  .arg(value(labelsStart)));
            o.labelsStart = *first;
        }
        o.recordsDir = value(records);
        if (parser.isSet(records) && o.recordsDir.isEmpty())
            return failed(QStringLiteral("--records needs a folder."));
        o.yes = parser.isSet(yes);
    }
    if (o.command == QLatin1String("calibrate")) {
        // The defaults go in as text, channels 1-8 and 5 samples, and pass the same checks as
        // typed values. Because isSet picks them, an explicit empty --channels is refused and does
        // not quietly mean all eight.
        if (const QString error = calibrateOptions(
                o, value(ref), parser.isSet(channels) ? value(channels) : QStringLiteral("1-8"),
                parser.isSet(samples) ? value(samples) : QStringLiteral("5"));
            !error.isEmpty())
            return failed(error);
        o.yes = parser.isSet(yes);
        o.recordFile = value(record);
        if (parser.isSet(record) && o.recordFile.isEmpty())
            return failed(QStringLiteral("--record needs a file name."));
    }
    // Has to stand before the read and set blocks, which use o.args[0] unchecked. That relies on
    // the command table asking for at least one argument for both.
    if (o.args.size() < command->minArgs || o.args.size() > command->maxArgs)
        return failed(QStringLiteral("usage: velkor-cli %1.").arg(command->usage));

    if (o.command == QLatin1String("read")) {
        static const QStringList what = {QStringLiteral("temps"), QStringLiteral("offsets"),
                                         QStringLiteral("types"), QStringLiteral("info")};
        if (!what.contains(o.args[0]))
            return failed(QStringLiteral("read what? temps, offsets, types or info, not '%1'.")
                              .arg(o.args[0]));
    }
    if (o.command == QLatin1String("set")) {
        const QString& what = o.args[0];
        const bool perChannel = what == QLatin1String("offset") || what == QLatin1String("type");
        static const QStringList whole = {QStringLiteral("station"), QStringLiteral("baud"),
                                          QStringLiteral("parity"), QStringLiteral("stop")};
        // Lets only the six known words through to setValue, whose last branch would take an
        // unknown one for the stop bits.
        if (!perChannel && !whole.contains(what))
            return failed(QStringLiteral("set what? offset, type, station, baud, parity or stop, "
                                         "not '%1'.")
                              .arg(what));
        // The table gives one range of argument counts for the whole set command, so the exact
        // count per word is settled here: "offset 2 -0.4" is three arguments, "baud 9600" two.
        // Without it setValue could take the channel for the value.
        if (perChannel && o.args.size() != 3)
            return failed(QStringLiteral("usage: velkor-cli set %1 CH %2.")
                              .arg(what, what == QLatin1String("offset") ? QStringLiteral("VALUE")
                                                                         : QStringLiteral("NAME")));
        if (!perChannel && o.args.size() != 2)
            return failed(QStringLiteral("usage: velkor-cli set %1 VALUE.").arg(what));
        if (const QString error = setValue(o); !error.isEmpty())
            return failed(error);
    }

    // Run is set here at the very end, once each check has passed; the refusals above return a
    // different ParsedCli that does not carry it.
    parsed.outcome = ParsedCli::Outcome::Run;
    return parsed;
}
