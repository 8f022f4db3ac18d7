// velkor-cli: its configuration files, and the program end to end against
// velkor-sim over real pseudo-terminals.
#include "clibench.h"
#include "commissionplan.h"
#include "moduleconfig.h"
#include "moduleregisters.h"
#include "refusaltext.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Whether this kernel keeps PARENB on a pseudo-terminal; current Linux
// refuses it, older kernels took it and sent no parity bit all the same.
bool ptyKeepsParity() {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return false;
    termios t{};
    ::tcgetattr(slave, &t);
    t.c_cflag |= PARENB;
    const bool kept =
        ::tcsetattr(slave, TCSANOW, &t) == 0 && ::tcgetattr(slave, &t) == 0 && (t.c_cflag & PARENB);
    ::close(slave);
    ::close(master);
    return kept;
}

} // namespace

using namespace ModuleRegisters;

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void configRoundTrip();
    void configRefusals_data();
    void configRefusals();
    void planAndReportWording_data();
    void planAndReportWording();
    void configFileWording();
    void serveConfigFile();
    void usageErrors_data();
    void usageErrors();
    void dumpThenApplyMatches();
    void moduleAnswers_data();
    void moduleAnswers();
    void readBackDiffers();
    void parityOnPseudoTerminals_data();
    void parityOnPseudoTerminals();
    void scanFindsStationsOnOneBus();
    void directionRefusedOnPseudoTerminal();
    void realAdapters_data();
    void realAdapters();
    void echoAloneIsNoModule();
    void watchWritesCsv();
    void calibrateCorrectsSensorErrors();
};

void TestCli::configRoundTrip() {
    RegisterMap r;
    r[kStationAddress] = 7;
    r[kRandomId] = 4660; // shown, never applied
    r[kBaudIndex] = 6;   // 19200
    r[kParity] = 2;
    r[kStopBits] = 1;
    for (int i = 0; i < kChannels; ++i) {
        r[quint16(kOffsetCH1 + i)] = quint16(qint16(i * 7 - 20)); // -2.0 .. 2.9
        r[quint16(kSensorTypeCH1 + i)] = quint16(i % 2);
    }
    r[quint16(kOffsetCH1 + 7)] = quint16(qint16(-32768));
    const QByteArray text = ModuleConfig::toText(r);
    QVERIFY(
        text.startsWith("{\n  \"format\": \"velkor-module-configuration\",\n  \"version\": 1,\n"));
    QVERIFY2(text.contains("\"baud\": 19200") && text.contains("\"parity\": \"even\"") &&
                 text.contains("\"stopBits\": \"1.5\"") &&
                 text.contains("{\"channel\": 2, \"offset\": -1.3, \"type\": \"PT1000\"}") &&
                 text.contains("\"offset\": -3276.8"),
             text.constData());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    ModuleConfig::Refusal why;
    const auto back = ModuleConfig::fromJson(doc.object(), &why);
    QVERIFY2(back, qPrintable(RefusalText::of(QStringLiteral("dump"), why)));
    QCOMPARE(*back, r);

    // Codes without a name stay numbers, and come back as such; so does the
    // code of 43000 bit/s, which "baud" refuses (found by fuzzing).
    for (const quint16 code : {1, 8}) {
        RegisterMap odd{{kBaudIndex, code}, {quint16(kSensorTypeCH1 + 2), 1}, {kParity, 0}};
        const QJsonObject file = ModuleConfig::toJson(odd);
        QCOMPARE(file.value("baudIndex").toInt(), int(code));
        QVERIFY(!file.contains("baud"));
        QCOMPARE(*ModuleConfig::fromJson(file, &why), odd);
    }

    // Stop bits given as numbers mean stop bits, as the names do.
    const std::pair<double, int> stops[] = {{1.0, 0}, {1.5, 1}, {2.0, 2}};
    for (const auto& [number, code] : stops) {
        const QJsonObject stop{{"format", ModuleConfig::kFormat},
                               {"version", ModuleConfig::kVersion},
                               {"stopBits", number}};
        const auto parsed = ModuleConfig::fromJson(stop, &why);
        QVERIFY2(parsed, qPrintable(RefusalText::of(QStringLiteral("stop"), why)));
        QCOMPARE(parsed->value(kStopBits), quint16(code));
    }
}

void TestCli::configRefusals_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("reason");
    const QString head = R"("format": "velkor-module-configuration", "version": 1)";
    QTest::newRow("no format") << R"({"version": 1})"
                               << "not a module configuration";
    QTest::newRow("newer version") << R"({"format": "velkor-module-configuration", "version": 2})"
                                   << "version 2";
    QTest::newRow("unknown field") << "{" + head + R"(, "stations": 3})"
                                   << "unknown field";
    QTest::newRow("station 0") << "{" + head + R"(, "station": 0})"
                               << "station";
    QTest::newRow("station 248") << "{" + head + R"(, "station": 248})"
                                 << "station";
    QTest::newRow("random ID 65536") << "{" + head + R"(, "randomId": 65536})"
                                     << "randomId";
    QTest::newRow("43000") << "{" + head + R"(, "baud": 43000})"
                           << "baud";
    QTest::newRow("9601") << "{" + head + R"(, "baud": 9601})"
                          << "baud";
    // A cast of a number beyond an int is undefined (found by fuzzing).
    QTest::newRow("baud 1e300") << "{" + head + R"(, "baud": 1e300})"
                                << "baud";
    QTest::newRow("baud 19200.99") << "{" + head + R"(, "baud": 19200.99})"
                                   << "baud";
    QTest::newRow("parity mark") << "{" + head + R"(, "parity": "mark"})"
                                 << "parity";
    QTest::newRow("stop 3") << "{" + head + R"(, "stopBits": "3"})"
                            << "stopBits";
    QTest::newRow("stop number 0") << "{" + head + R"(, "stopBits": 0})"
                                   << "stopBits";
    QTest::newRow("stop number 3") << "{" + head + R"(, "stopBits": 3})"
                                   << "stopBits";
    QTest::newRow("fractional baud") << "{" + head + R"(, "baud": 19200.99})"
                                     << "baud";
    QTest::newRow("baud past int") << "{" + head + R"(, "baud": 1e300})"
                                   << "baud";
    QTest::newRow("negative baud") << "{" + head + R"(, "baud": -9600})"
                                   << "baud";
    QTest::newRow("no version") << R"({"format": "velkor-module-configuration"})"
                                << "\"version\" must be a number";
    QTest::newRow("channel 9") << "{" + head + R"(, "channels": [{"channel": 9}]})"
                               << "channel";
    QTest::newRow("channel twice")
        << "{" + head + R"(, "channels": [{"channel": 2}, {"channel": 2}]})"
        << "twice";
    QTest::newRow("offset too big")
        << "{" + head + R"(, "channels": [{"channel": 1, "offset": 3276.8}]})"
        << "offset";
    QTest::newRow("offset as text")
        << "{" + head + R"(, "channels": [{"channel": 1, "offset": "1.5"}]})"
        << "offset";
    QTest::newRow("type 2") << "{" + head + R"(, "channels": [{"channel": 1, "type": 2}]})"
                            << "type";
    QTest::newRow("type PT500") << "{" + head +
                                       R"(, "channels": [{"channel": 1, "type": "PT500"}]})"
                                << "type";
}

void TestCli::configRefusals() {
    QFETCH(QString, json);
    QFETCH(QString, reason);
    ModuleConfig::Refusal why;
    const auto r = ModuleConfig::fromJson(QJsonDocument::fromJson(json.toUtf8()).object(), &why);
    QVERIFY(!r);
    const QString text = RefusalText::of(QStringLiteral("module.json"), why);
    QVERIFY2(text.startsWith(QStringLiteral("module.json: ")) && text.contains(reason),
             qPrintable(text));
}

void TestCli::planAndReportWording_data() {
    // What velkor-cli commission says of a refused plan or report, word for word.
    QTest::addColumn<bool>("plan"); // else a report
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("says");
    const QByteArray header = Commission::reportHeader();
    QTest::newRow("empty plan")
        << true << QByteArray()
        << "plan.csv: the file is empty: a plan needs a header row naming its columns";
    QTest::newRow("header only") << true << QByteArray("station,tag\n")
                                 << "plan.csv: no modules: the plan has a header row only";
    QTest::newRow("no station column")
        << true << QByteArray("tag\nA\n") << "plan.csv:1: no \"station\" column";
    QTest::newRow("unknown column")
        << true << QByteArray("station,colour\n1,red\n") << "plan.csv:1: unknown column \"colour\"";
    QTest::newRow("column twice") << true << QByteArray("station,baud,tag,baud\n")
                                  << "plan.csv:1: column \"baud\" appears twice";
    QTest::newRow("unnamed column")
        << true << QByteArray("station,,tag\n1,,a\n") << "plan.csv:1: column 2 has no name";
    QTest::newRow("fields") << true << QByteArray("station,tag\n1,a\n2,b,c\n")
                            << "plan.csv:3: 3 fields where the header has 2";
    QTest::newRow("no station") << true << QByteArray("tag,station\nA,\n")
                                << "plan.csv:2: no station";
    QTest::newRow("station outside")
        << true << QByteArray("station\n1\n300\n") << "plan.csv:3: station 300 is outside 1-247";
    QTest::newRow("station with a placeholder")
        << true << QByteArray("station\n%2\n")
        << "plan.csv:2: bad station \"%2\": must be a whole number from 1 to 247";
    QTest::newRow("station again") << true << QByteArray("station,tag\n5,a\n6,b\n\n05,c\n")
                                   << "plan.csv:5: station 5 again (first on line 2)";
    QTest::newRow("baud") << true << QByteArray("station,baud\n1,43000\n")
                          << "plan.csv:2: bad baud \"43000\": must be one of 1200, 2400, "
                             "4800, 9600, 19200, 38400, 56000, 57600, 115200";
    QTest::newRow("parity") << true << QByteArray("station,parity\n1,mark\n")
                            << "plan.csv:2: bad parity \"mark\": must be none, odd or even";
    QTest::newRow("stop bits") << true << QByteArray("station,stopBits\n1,3\n")
                               << "plan.csv:2: bad stopBits \"3\": must be 1, 1.5 or 2";
    QTest::newRow("type") << true << QByteArray("station,ch4Type\n1,PT500\n")
                          << "plan.csv:2: bad ch4Type \"PT500\": must be PT100 or PT1000";
    QTest::newRow("offset") << true << QByteArray("station,ch1Offset\n1,5e-1\n")
                            << "plan.csv:2: bad ch1Offset \"5e-1\": must be °C as a decimal "
                               "number, from -3276.8 to 3276.7";
    QTest::newRow("open quote") << true << QByteArray("station,tag\n1,a\n2,\"open\n3,c\n")
                                << "plan.csv:3: a quoted field is not closed";
    QTest::newRow("text after a quote") << true << QByteArray("station,tag\n1,\"a\"b\n")
                                        << "plan.csv:2: text after the closing quote of field 2";
    QTest::newRow("plan not UTF-8")
        << true << QByteArray("station,tag\n1,\xB1\xC3\n")
        << "plan.csv:2: text that is not UTF-8 (save the plan as CSV UTF-8)";
    QTest::newRow("not a report")
        << false << QByteArray("station,tag\n11,a\n")
        << "r.csv:1: not a commissioning report (the first line is not \"time,station,tag,result,"
           "reason,randomId,baud,parity,stopBits,ch1,ch2,ch3,ch4,ch5,ch6,ch7,ch8,warnings,"
           "serial\")";
    QTest::newRow("report fields") << false << header + "x\n"
                                   << "r.csv:2: 1 fields where the header has 19";
    QTest::newRow("result") << false << header + "t,11,,done,,,,,,,,,,,,,,,\n"
                            << "r.csv:2: bad result \"done\": must be ok or failed";
    QTest::newRow("report not UTF-8") << false << header + "t,11,\xB1\xC3,ok,,,,,,,,,,,,,,,\n"
                                      << "r.csv:2: text that is not UTF-8";
}

void TestCli::planAndReportWording() {
    QFETCH(bool, plan);
    QFETCH(QByteArray, text);
    QFETCH(QString, says);
    if (plan)
        QCOMPARE(RefusalText::of("plan.csv", Commission::parsePlan(text).refusal), says);
    else
        QCOMPARE(RefusalText::of("r.csv", Commission::parseReport(text).refusal), says);
}

void TestCli::configFileWording() {
    // What velkor-cli apply, diff and commission say of a file that is no
    // configuration, from the file itself to what its fields get wrong.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto refusal = [&dir](const QByteArray& text) {
        const QString path = dir.filePath(QStringLiteral("m.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return QStringLiteral("(not written)");
        file.close();
        return RefusalText::of(QStringLiteral("m.json"), ModuleConfig::readFile(path).refusal);
    };
    const QByteArray head = R"({"format": "velkor-module-configuration", "version": 1)";
    const QList<std::pair<QByteArray, QString>> cases = {
        {"[1, 2]", "m.json: not a configuration object (the file holds a JSON list)"},
        {QByteArray(ModuleConfig::kMaxFileBytes + 1, ' '),
         "m.json: more than 1 MiB, too big for a module configuration"},
        {"{\"format\":", "m.json: not JSON (unterminated object)"},
        {R"({"version": 1})", "m.json: not a module configuration (\"format\" is not "
                              "\"velkor-module-configuration\")"},
        {R"({"format": "velkor-module-configuration"})",
         "m.json: \"version\" must be a number (this velkor-cli reads version 1)"},
        {R"({"format": "velkor-module-configuration", "version": 2.5})",
         "m.json: the file is configuration version 2.5; this velkor-cli reads version 1 only"},
        {head + R"(, "stations": 3})", "m.json: unknown field \"stations\""},
        {head + R"(, "station": 248})", "m.json: \"station\" must be a number from 1 to 247"},
        {head + R"(, "baudIndex": 12})",
         "m.json: \"baudIndex\" must be 0 to 11, and not with \"baud\""},
        {head + R"(, "channels": [{"channel": 9}]})",
         "m.json: each channel needs \"channel\": 1 to 8"},
        {head + R"(, "channels": [{"channel": 2}, {"channel": 2}]})", "m.json: CH2 is named twice"},
        {head + R"(, "channels": [{"channel": 3, "colour": 1}]})",
         "m.json: CH3: unknown field \"colour\""},
        {head + R"(, "channels": [{"channel": 4, "offset": 3276.8}]})",
         "m.json: CH4 offset must be a number from -3276.8 to 3276.7"},
        {head + R"(, "channels": [{"channel": 5, "type": 2}]})",
         "m.json: CH5 type must be PT100 or PT1000"},
    };
    for (const auto& [text, says] : cases)
        QCOMPARE(refusal(text), says);
    const QString missing = dir.filePath(QStringLiteral("none.json"));
    QVERIFY(RefusalText::of(missing, ModuleConfig::readFile(missing).refusal)
                .startsWith(QStringLiteral("cannot read ") + missing + QStringLiteral(": ")));
}

void TestCli::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::newRow("no command") << QStringList{} << "no command";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command";
    QTest::newRow("unknown option") << QStringList{"--frob", "ports"} << "frob";
    QTest::newRow("read what") << QStringList{"read", "everything"} << "read what";
    QTest::newRow("read nothing") << QStringList{"read"} << "usage";
    QTest::newRow("set what") << QStringList{"set", "colour", "red"} << "set what";
    QTest::newRow("channel 9") << QStringList{"set", "offset", "9", "1"} << "CH1 to CH8";
    QTest::newRow("offset too big") << QStringList{"set", "offset", "1", "3276.8"} << "-3276.8";
    QTest::newRow("offset no number") << QStringList{"set", "offset", "CH1", "warm"} << "offset";
    QTest::newRow("type PT500") << QStringList{"set", "type", "2", "PT500"} << "PT100 or PT1000";
    QTest::newRow("station 65536") << QStringList{"set", "station", "65536"} << "0 to 65535";
    QTest::newRow("baud 43000") << QStringList{"set", "baud", "43000"} << "43000";
    QTest::newRow("baud 300") << QStringList{"set", "baud", "300"} << "rate";
    QTest::newRow("parity mark") << QStringList{"set", "parity", "mark"} << "parity";
    QTest::newRow("stop 3") << QStringList{"set", "stop", "3"} << "stop";
    QTest::newRow("port stop 1.5") << QStringList{"--stop", "1.5", "read", "temps"} << "--stop";
    QTest::newRow("baud 9601") << QStringList{"-b", "9601", "read", "temps"} << "--baud 9601";
    QTest::newRow("station-too elsewhere")
        << QStringList{"dump", "--station-too"} << "--station-too";
    QTest::newRow("decimal comma")
        << QStringList{"calibrate", "--ref", "25,0", "--channels", "1-2"} << "use a decimal point";
    QTest::newRow("station 248") << QStringList{"-s", "248", "read", "temps"} << "--station";
    QTest::newRow("negative station") << QStringList{"-s", "-1", "read", "temps"} << "'-1'";
    QTest::newRow("timeout 0") << QStringList{"--timeout", "0", "read", "temps"} << "--timeout";
    QTest::newRow("dry run elsewhere") << QStringList{"dump", "--dry-run"} << "--dry-run";
    QTest::newRow("diff of three") << QStringList{"diff", "a", "b", "c"} << "diff FILE [FILE2]";
    QTest::newRow("interval 0") << QStringList{"watch", "--interval", "0"} << "--interval";
    QTest::newRow("count 0") << QStringList{"watch", "--count", "0"} << "--count";
    QTest::newRow("stations 0") << QStringList{"scan", "--stations", "0-3"} << "--stations";
    QTest::newRow("stations backwards") << QStringList{"scan", "--stations", "7-3"} << "--stations";
    QTest::newRow("rates 43000") << QStringList{"scan", "--rates", "9600,43000"} << "--rates";
    QTest::newRow("apply no file") << QStringList{"apply"} << "usage";
    QTest::newRow("port COM0") << QStringList{"-p", "COM0", "read", "temps"} << "COM0";
    QTest::newRow("no saved port") << QStringList{"read", "temps"} << "-p COMn";
    QTest::newRow("calibrate without ref") << QStringList{"calibrate", "--yes"} << "--ref";
    QTest::newRow("calibrate, refs per channel")
        << QStringList{"calibrate", "--ref", "25.0,26.0", "--channels", "1-3"} << "one per channel";
    QTest::newRow("calibrate unasked")
        << QStringList{"-p", "COM9", "calibrate", "--ref", "25"} << "--yes";
    QTest::newRow("samples 0") << QStringList{"calibrate", "--ref", "25", "--samples", "0"}
                               << "--samples";
    QTest::newRow("serve without stations") << QStringList{"serve"} << "--stations";
    QTest::newRow("serve, metrics without port")
        << QStringList{"serve", "--stations", "1", "--metrics", "localhost"} << "--metrics";
    QTest::newRow("serve, mqtt password")
        << QStringList{"serve", "--stations", "1", "--mqtt", "mqtt://u:secret@broker"}
        << "--mqtt-password-file FILE";
    QTest::newRow("serve, mqtt scheme")
        << QStringList{"serve", "--stations", "1", "--mqtt", "ws://b"} << "mqtts://HOST";
    QTest::newRow("serve, CA without TLS")
        << QStringList{"serve", "--stations", "1", "--mqtt", "mqtt://b", "--mqtt-ca", "ca.pem"}
        << "mqtts://";
    QTest::newRow("serve, certificate without key")
        << QStringList{"serve", "--stations", "1", "--mqtt", "mqtts://b", "--mqtt-cert", "c.pem"}
        << "go together";
    QTest::newRow("serve, password without user")
        << QStringList{"serve",     "--stations",           "1", "--mqtt",
                       "mqtts://b", "--mqtt-password-file", "pw"}
        << "needs the user";
    QTest::newRow("serve, two users")
        << QStringList{"serve", "--stations", "1", "--mqtt", "mqtts://a@b", "--mqtt-user", "c"}
        << "give one";
    QTest::newRow("serve, user without broker")
        << QStringList{"serve", "--stations", "1", "--mqtt-user", "c"}
        << "--mqtt-user needs --mqtt";
    QTest::newRow("serve, web config without metrics")
        << QStringList{"serve", "--stations", "1", "--web-config", "web.yml"} << "give both";
    QTest::newRow("serve, prefix wildcard")
        << QStringList{"serve", "--stations", "1", "--mqtt-prefix", "plant/#"} << "--mqtt-prefix";
    QTest::newRow("read-only elsewhere")
        << QStringList{"read", "temps", "--read-only"} << "--read-only goes only with serve";
    QTest::newRow("serve, no config")
        << QStringList{"serve", "--config", "/nonexistent.conf"} << "cannot read /nonexistent.conf";
    QTest::newRow("serve, no clients")
        << QStringList{"serve", "--stations", "1", "--max-clients", "0"} << "--max-clients";
    QTest::newRow("serve, idle in minutes")
        << QStringList{"serve", "--stations", "1", "--client-idle", "2m"} << "--client-idle";
    QTest::newRow("write-from elsewhere")
        << QStringList{"read", "temps", "--write-from", "10.0.0.0/8"}
        << "--write-from goes only with serve";
    QTest::newRow("commission without a plan")
        << QStringList{"commission", "--template", "t.json", "--report", "r.csv"} << "--plan";
    QTest::newRow("commission, empty labels")
        << QStringList{"commission", "--template", "t.json", "--plan",
                       "p.csv",      "--report",   "r.csv",  "--labels="}
        << "--labels needs a file name";
    QTest::newRow("rs485 unknown") << QStringList{"--rs485", "half", "read", "temps"}
                                   << "--rs485 must be adapter, kernel, rts or rts-low";
    QTest::newRow("rts-delay alone")
        << QStringList{"--rts-delay", "1,1", "read", "temps"} << "--rts-delay goes with";
    QTest::newRow("rts-delay too long")
        << QStringList{"--rs485", "rts", "--rts-delay", "101,0", "read", "temps"}
        << "each 0 to 100";
    QTest::newRow("labels elsewhere")
        << QStringList{"dump", "--labels", "l.pdf"} << "--labels goes only with commission";
}

void TestCli::serveConfigFile() {
    Bench bench;
    const QString path = bench.config.filePath("bus.conf");
    const auto write = [&](const QByteArray& text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    // A key that is no option is refused with its line; a value is checked
    // as on the command line.
    QVERIFY(write("# hall 1\nstations = 1-8\nmetric = :9420\n"));
    Run r = bench.cli({"serve", "--config", path});
    QVERIFY2(r.exitCode == 2 && r.err.contains("bus.conf line 3: unknown key 'metric'"),
             qPrintable(describe(r)));
    QVERIFY(write("stations = 1-8\nread-only = yes\n"));
    r = bench.cli({"serve", "--config", path});
    QVERIFY2(r.exitCode == 2 && r.err.contains("read-only is true or false"),
             qPrintable(describe(r)));
    // The command line wins over the file: here its port, which does not exist.
    QVERIFY(write("port = COM9\nstations = 1-8\ninterval = 0\nread-only = true\n"));
    r = bench.cli({"serve", "--config", path, "-p", "COM77"});
    QVERIFY2(r.exitCode == 1 && r.err.contains("COM77"), qPrintable(describe(r)));
}

void TestCli::directionRefusedOnPseudoTerminal() {
    // A pseudo-terminal has neither the kernel's RS-485 mode nor an RTS line:
    // refused at open, naming the port and its device, before any request.
    Bench bench;
    QVERIFY(bench.sim(9, {}));
    const QString conf = bench.config.filePath("bus.conf");
    QFile f(conf);
    QVERIFY(f.open(QIODevice::WriteOnly) &&
            f.write("port = COM9\nrs485 = rts\nstations = 1\n") > 0);
    f.close();
    struct Case {
        QStringList args;
        QString says;
    };
    const Case cases[] = {
        {{"-p", "COM9", "--rs485", "kernel", "read", "temps"},
         "refuses --rs485 kernel, and nothing was sent: its driver has no RS-485 mode: it "
         "refuses TIOCGRS485"},
        {{"-p", "COM9", "--rs485", "rts", "--rts-delay", "1,1", "read", "temps"},
         "refuses --rs485 rts, and nothing was sent: it has no RTS line to switch the "
         "direction with: its driver refuses TIOCMBIC"},
        {{"-p", "COM9", "--rs485", "rts-low", "dump"}, "refuses --rs485 rts-low"},
        {{"serve", "--config", conf}, "refuses --rs485 rts"},
    };
    for (const Case& c : cases) {
        const Run r = bench.cli(QStringList{"-v"} + c.args);
        QVERIFY2(r.exitCode == 1 && r.err.contains(QStringLiteral("velkor-cli: COM9 (/dev/pts/")) &&
                     r.err.contains(c.says) && !r.err.contains(QStringLiteral("->")) &&
                     r.out.isEmpty(),
                 qPrintable(describe(r)));
    }
    // The adapter's way, the default, reads as ever.
    const Run r = bench.cli({"-p", "COM9", "--rs485", "adapter", "read", "temps"});
    QVERIFY2(r.exitCode == 0 && r.out.startsWith(QStringLiteral("CH1\t")), qPrintable(describe(r)));
}

void TestCli::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    Bench bench; // no console settings: no saved port
    const Run r = bench.cli(args);
    QVERIFY2(r.exitCode == 2, qPrintable(describe(r)));
    QVERIFY2(r.out.isEmpty(), qPrintable(describe(r)));
    QVERIFY2(r.err.startsWith("velkor-cli: ") && r.err.count(u'\n') == 1 && r.err.contains(says),
             qPrintable(describe(r)));
}

void TestCli::dumpThenApplyMatches() {
    Bench bench;
    // Two modules that differ in everything: station, rate, offsets, types.
    QVERIFY(bench.sim(9, {}));
    QVERIFY(bench.sim(10, {"--station", "5", "--baud", "19200", "--stop", "2", "--parity", "odd"}));
    const QStringList a{"-p", "COM9"};
    const QStringList b{"-p", "COM10", "-b", "19200", "--stop", "2", "--parity", "odd", "-s", "5"};
    for (const QStringList& set :
         {QStringList{"set", "offset", "2", "-1.5"}, QStringList{"set", "offset", "CH8", "0.7"},
          QStringList{"set", "type", "3", "PT1000"}, QStringList{"set", "baud", "38400"}}) {
        const Run r = bench.cli(a + set);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    }
    const QString file = bench.config.filePath("a.json");
    Run r = bench.cli(a + QStringList{"dump", file});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));

    // Another module's file: its station goes along only when asked for.
    r = bench.cli(b + QStringList{"apply", file, "--dry-run", "--station-too"});
    QVERIFY2(r.exitCode == 0 && r.out.contains("would set CH2 offset: 0 -> -1.5") &&
                 r.out.contains("would set station: 5 -> 1"),
             qPrintable(describe(r)));

    r = bench.cli(b + QStringList{"apply", file, "--station-too"});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    // Line settings last, after the station: the order of the report.
    const qsizetype type = r.out.indexOf("CH3 type: PT100 -> PT1000");
    const qsizetype offset = r.out.indexOf("CH2 offset: 0 -> -1.5");
    const qsizetype station = r.out.indexOf("station: 5 -> 1");
    const qsizetype baud = r.out.indexOf("baud: 19200 -> 38400");
    QVERIFY2(type >= 0 && type < offset && offset < station && station < baud,
             qPrintable(describe(r)));
    QVERIFY2(r.err.contains("restart"), qPrintable(describe(r))); // the new line waits for one

    // The second module now holds the first one's configuration, still on
    // its old line until it restarts; a second dump proves it.
    QStringList b1 = b;
    b1.replace(b1.indexOf("5"), "1");
    // Only the random ID tells the two dumps apart; diff says so with 4, and
    // 0 for a file against itself.
    const QString second = bench.config.filePath("b.json");
    r = bench.cli(b1 + QStringList{"dump", second});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    r = bench.cli({"diff", file, second});
    QVERIFY2(r.exitCode == 4 && r.out.startsWith("random ID\t") && r.out.count(u'\n') == 1,
             qPrintable(describe(r)));
    r = bench.cli(b1 + QStringList{"diff", file});
    QVERIFY2(r.exitCode == 4 && r.out.startsWith("random ID\t") && r.out.count(u'\n') == 1,
             qPrintable(describe(r)));
    r = bench.cli({"diff", file, file});
    QVERIFY2(r.exitCode == 0 && r.out.isEmpty(), qPrintable(describe(r)));

    // Applying again changes nothing; with --restart the module comes up on
    // the new line, where it is found.
    r = bench.cli(b1 + QStringList{"apply", file});
    QVERIFY2(r.exitCode == 0 && r.out == "nothing changed\n", qPrintable(describe(r)));
    r = bench.cli(b1 + QStringList{"restart"});
    QVERIFY2(r.exitCode == 0 &&
                 r.out.startsWith("restarted: now 38400 bit/s, 1 stop bit(s), parity none"),
             qPrintable(describe(r)));
    r = bench.cli({"-p", "COM10", "-b", "38400", "read", "info", "--json"});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    const QJsonObject info = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(info.value("baud").toInt(), 38400);
    QCOMPARE(info.value("parity").toString(), QStringLiteral("none"));
}

void TestCli::moduleAnswers_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("temps") << QStringList{"read", "temps"} << 0 << "CH1\t25.3\nCH2\t24.8\n";
    QTest::newRow("broken sensor") << QStringList{"read", "temps"} << 0 << "CH4\terror\n";
    QTest::newRow("temps json") << QStringList{"read", "temps", "--json"} << 0
                                << "\"temperatures\": [\n        25.3,";
    QTest::newRow("station 0 reads")
        << QStringList{"-s", "0", "read", "types"} << 0 << "CH8\tPT100\n";
    QTest::newRow("info") << QStringList{"read", "info"} << 0 << "station\t1\nbaud\t9600\n";
    QTest::newRow("refused write")
        << QStringList{"set", "station", "300"} << 3 << "illegal data value";
    QTest::newRow("no such station")
        << QStringList{"-s", "9", "--timeout", "100", "--retries", "1", "read", "temps"} << 1
        << "no reply within 100 ms";
    QTest::newRow("wrong rate") << QStringList{"-b", "4800", "--timeout", "100", "read", "temps"}
                                << 1 << "no reply";
    QTest::newRow("no such port") << QStringList{"-p", "COM77", "read", "temps"} << 1
                                  << "no such port";
}

void TestCli::moduleAnswers() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    Bench bench;
    QVERIFY(bench.sim(9, {"--no-drift", "--temps", "25.3,24.8", "--fault", "CH4"}));
    if (!args.contains("-p"))
        args.prepend("COM9"), args.prepend("-p");
    const Run r = bench.cli(args);
    QVERIFY2(r.exitCode == exitCode, qPrintable(describe(r)));
    QVERIFY2((exitCode == 0 ? r.out : r.err).contains(says), qPrintable(describe(r)));
}

void TestCli::readBackDiffers() {
    // A module that acknowledges writes but keeps its settings.
    Bench bench;
    QVERIFY(bench.sim(9, {"--locked"}));
    Run r = bench.cli({"-p", "COM9", "set", "offset", "1", "2"});
    QVERIFY2(r.exitCode == 4 && r.out.isEmpty() && r.err.contains("CH1 offset reads back 0, not 2"),
             qPrintable(describe(r)));

    const QString file = bench.config.filePath("b.json");
    QFile json(file);
    QVERIFY(json.open(QIODevice::WriteOnly));
    json.write(R"({"format": "velkor-module-configuration", "version": 1,
                   "channels": [{"channel": 5, "type": "PT1000"}]})");
    json.close();
    r = bench.cli({"-p", "COM9", "apply", file});
    QVERIFY2(r.exitCode == 4 && r.out == "nothing changed\n" &&
                 r.err.contains("read back differs: CH5 type: module PT100, file PT1000"),
             qPrintable(describe(r)));
}

void TestCli::parityOnPseudoTerminals_data() {
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("other");
    QTest::newRow("8E1") << "even"
                         << "odd";
    QTest::newRow("8O1") << "odd"
                         << "even";
}

// A pseudo-terminal has no parity bit: velkor-cli asked for a parity opens
// it without, says so once with -v, and the module set to that parity
// answers exactly, before and after a restart into the other parity.
void TestCli::parityOnPseudoTerminals() {
    QFETCH(QString, parity);
    QFETCH(QString, other);
    Bench bench;
    QVERIFY(bench.sim(9, {"--no-drift", "--temps", "25.3,24.8", "--parity", parity}));
    const QString told = QStringLiteral(
        "velkor-cli: COM9 (%1) is a pseudo-terminal, which carries no parity bit: it runs "
        "without parity.\n");
    const QString device = bench.sims.back()->device;
    const qsizetype toldTimes = ptyKeepsParity() ? 0 : 1;
    const QStringList at{"-p", "COM9", "--parity", parity};

    Run r = bench.cli(at + QStringList{"-v", "read", "temps"});
    QVERIFY2(r.exitCode == 0 && r.out.startsWith("CH1\t25.3\nCH2\t24.8\n") &&
                 r.err.count(told.arg(device)) == toldTimes,
             qPrintable(describe(r)));
    r = bench.cli(at + QStringList{"set", "offset", "2", "-1.5"});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    r = bench.cli(at + QStringList{"read", "offsets"});
    QVERIFY2(r.exitCode == 0 && r.out.contains("CH2\t-1.5\n"), qPrintable(describe(r)));

    // The restart reopens the port at the new parity: still told once.
    r = bench.cli(at + QStringList{"set", "parity", other});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    r = bench.cli(at + QStringList{"-v", "restart"});
    QVERIFY2(
        r.exitCode == 0 &&
            r.out.startsWith(
                QStringLiteral("restarted: now 9600 bit/s, 1 stop bit(s), parity %1").arg(other)) &&
            r.err.count(told.arg(device)) == toldTimes,
        qPrintable(describe(r)));
    r = bench.cli({"-p", "COM9", "--parity", other, "read", "info", "--json"});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value("parity").toString(), other);

    // Without a parity asked, nothing is dropped and nothing said.
    r = bench.cli({"-p", "COM9", "-v", "read", "temps"});
    QVERIFY2(r.exitCode == 0 && !r.err.contains("parity"), qPrintable(describe(r)));
}

void TestCli::scanFindsStationsOnOneBus() {
    Bench bench;
    QVERIFY(bench.sim(11, {"--stations", "3,7"}));
    QVERIFY(bench.sim(12, {"--baud", "4800", "--station", "9"}));
    Run r = bench.cli({"scan", "--ports", "COM11", "--rates", "9600", "--stations", "1-10"});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    QCOMPARE(r.out, QStringLiteral("COM11\t9600\tstation 3\nCOM11\t9600\tstation 7\n"));

    // Without stations each port is asked at station 0 at every rate: the
    // lone module is found at its rate; the two on one bus answer at once.
    r = bench.cli({"scan", "--ports", "COM11-COM12", "--rates", "2400,4800,9600"});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    QCOMPARE(r.out, QStringLiteral("COM12\t4800\tstation 9\n"));
    QVERIFY2(r.err.contains("COM11 at 9600 bit/s: a garbled reply"), qPrintable(describe(r)));

    r = bench.cli({"scan", "--ports", "COM11", "--rates", "1200"});
    QVERIFY2(r.exitCode == 1 && r.out.isEmpty() && r.err.contains("no module answered"),
             qPrintable(describe(r)));
}

void TestCli::realAdapters_data() {
    QTest::addColumn<QStringList>("adapter");
    QTest::newRow("echo") << QStringList{"--echo"};
    QTest::newRow("echo, 16 ms latency, stray bytes")
        << QStringList{"--echo", "--usb-latency", "16", "--line-noise"};
    QTest::newRow("16 ms latency, stray bytes")
        << QStringList{"--usb-latency", "16", "--line-noise"};
}

void TestCli::realAdapters() {
    QFETCH(QStringList, adapter);
    // The same module behind a clean line (COM10) and behind the adapter
    // (COM9): every command says exactly the same.
    Bench bench;
    const QStringList module{"--no-drift", "--temps", "25.3,24.8", "--fault", "CH4"};
    QVERIFY(bench.sim(9, module + adapter));
    QVERIFY(bench.sim(10, module));
    const auto both = [&](const QStringList& args) {
        const Run real = bench.cli(QStringList{"-p", "COM9"} + args);
        const Run clean = bench.cli(QStringList{"-p", "COM10"} + args);
        QVERIFY2(real.exitCode == 0 && clean.exitCode == 0 && real.out == clean.out,
                 qPrintable(describe(real) + "\n--- clean line:\n" + describe(clean)));
    };
    // A write as the first exchange of a fresh process, then its read-back.
    both({"set", "offset", "1", "1.5"});
    both({"read", "offsets"});
    both({"read", "temps"});
    both({"set", "type", "3", "PT1000"});
    both({"read", "types"});
    both({"read", "offsets", "--json"});

    const bool echo = adapter.contains("--echo");
    const Run v = bench.cli({"-p", "COM9", "-v", "read", "temps"});
    QVERIFY2(v.exitCode == 0 && v.err.contains("echoes what it sends") == echo,
             qPrintable(describe(v)));

    Run r = bench.cli({"scan", "--ports", "COM9", "--rates", "4800,9600"});
    QVERIFY2(r.exitCode == 0 && r.out == "COM9\t9600\tstation 1\n", qPrintable(describe(r)));
    r = bench.cli({"scan", "--ports", "COM9", "--rates", "9600", "--stations", "1-3"});
    QVERIFY2(r.exitCode == 0 && r.out == "COM9\t9600\tstation 1\n" && !r.err.contains("garbled"),
             qPrintable(describe(r)));
}

void TestCli::echoAloneIsNoModule() {
    // An echoing adapter and no module: the echo is never an answer.
    Bench bench;
    QVERIFY(bench.sim(9, {"--echo", "--silent"}));
    for (const QStringList& args :
         {QStringList{"scan", "--ports", "COM9", "--rates", "4800,9600"},
          QStringList{"scan", "--ports", "COM9", "--rates", "9600", "--stations", "1-5"}}) {
        const Run r = bench.cli(args);
        QVERIFY2(r.exitCode == 1 && r.out.isEmpty() &&
                     r.err.contains("the adapter on COM9 echoes what it sends, and no module "
                                    "answered"),
                 qPrintable(describe(r)));
    }
    // A write first, on a fresh port: its echo came while it went out.
    Run r = bench.cli({"-p", "COM9", "--timeout", "200", "set", "offset", "1", "1.5"});
    QVERIFY2(r.exitCode == 1 && r.err.contains("no reply"), qPrintable(describe(r)));
    r = bench.cli({"-p", "COM9", "--timeout", "200", "read", "temps"});
    QVERIFY2(r.exitCode == 1 && r.err.contains("no reply"), qPrintable(describe(r)));
}

void TestCli::watchWritesCsv() {
    Bench bench;
    QVERIFY(bench.sim(9, {"--fault", "CH6"}));
    const QString csv = bench.config.filePath("run.csv");
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const Run r =
        bench.cli({"-p", "COM9", "watch", "--interval", "0.2", "--count", "5", "--csv", csv});
    QVERIFY2(r.exitCode == 0 && r.out.isEmpty(), qPrintable(describe(r)));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QStringLiteral("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8"));
    QDateTime last = before;
    for (const QString& line : lines.mid(1)) {
        const QStringList cells = line.split(u',');
        QCOMPARE(cells.size(), 9);
        const QDateTime t = QDateTime::fromString(cells[0], Qt::ISODateWithMs);
        QVERIFY2(t.isValid() && t > last && cells[0].contains(u'T'), qPrintable(line));
        last = t;
        for (int ch = 1; ch <= 8; ++ch) {
            bool ok = false;
            const double value = cells[ch].toDouble(&ok);
            if (ch == 6)
                QVERIFY2(cells[ch].isEmpty(), qPrintable(line)); // the broken sensor
            else
                QVERIFY2(ok && value > 15 && value < 35, qPrintable(line));
        }
    }
    QVERIFY(last <= QDateTime::currentDateTime());
}

void TestCli::calibrateCorrectsSensorErrors() {
    // Every channel truly at 25 °C, two sensors off, readings spread a little.
    Bench bench;
    QVERIFY(bench.sim(9, {"--no-drift", "--temps", "25,25,25,25,25,25,25,25", "--sensor-error",
                          "CH2=1.5,CH5=-0.7", "--temp-noise", "0.1"}));
    const QString record = bench.config.filePath("calibration.jsonl");
    Run r = bench.cli({"-p", "COM9", "calibrate", "--ref", "25", "--samples", "4", "--interval",
                       "0.1", "--yes", "--record", record});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    QVERIFY2(r.out.startsWith("channel\treference\taverage\tspread\toffset\tnew offset\n"),
             qPrintable(describe(r)));
    QVERIFY2(r.out.contains("channel\treading\tresidual\tdrift\n") &&
                 !r.out.contains("not applied") && !r.out.contains("reference moved"),
             qPrintable(describe(r)));
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 2); // one line, and the empty rest after its break
    const QJsonObject line = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(line.value("port").toString(), QStringLiteral("COM9"));
    QCOMPARE(line.value("channels").toArray().size(), 8);

    // The module now reads the reference, within the noise.
    r = bench.cli({"-p", "COM9", "read", "offsets", "--json"});
    const QJsonArray offsets = QJsonDocument::fromJson(r.out.toUtf8())["offsets"].toArray();
    QVERIFY2(std::abs(offsets[1].toDouble() + 1.5) <= 0.11, qPrintable(r.out));
    QVERIFY2(std::abs(offsets[4].toDouble() - 0.7) <= 0.11, qPrintable(r.out));
    QVERIFY2(std::abs(offsets[0].toDouble()) <= 0.11, qPrintable(r.out));

    // The old offsets, set again, restore the module exactly.
    for (const char* ch : {"1", "2", "3", "4", "5", "6", "7", "8"})
        QCOMPARE(bench.cli({"-p", "COM9", "set", "offset", ch, "0"}).exitCode, 0);
    r = bench.cli({"-p", "COM9", "read", "offsets"});
    QCOMPARE(r.out,
             QStringLiteral("CH1\t0\nCH2\t0\nCH3\t0\nCH4\t0\nCH5\t0\nCH6\t0\nCH7\t0\nCH8\t0\n"));
}

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
