// velkor-sim as a program: its options, its COM link and its end.
#include "framecodec.h"
#include "portdirectory.h"
#include "simprocess.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <csignal>

// Starts the simulator as a separate process for each case and judges it from outside: by its exit
// code, its printed text, the symbolic link in its ports folder and the frames it answers through
// the terminal behind that link. Exit code 0 stands for help or an end by signal, 2 for refused
// options, 1 for a link name already taken. A slot ending in _data fills the table that Qt Test
// feeds, row by row, to the slot of the same name without that ending. Cases that talk to the
// simulator wait for its link before they open the terminal.
class TestSimCli : public QObject {
    Q_OBJECT
private slots:
    void helpNamesEveryOption();
    void badOptions_data();
    void badOptions();
    void servesUntilSignalled_data();
    void servesUntilSignalled();
    void somethingInTheWay_data();
    void somethingInTheWay();
    void startsAgainAfterBeingKilled();
    void readingsOffOnPurpose();
};

void TestSimCli::helpNamesEveryOption() {
    SimProcess sim({"--help"});
    // The program has to end by itself here. One that went on to serve would let this wait run out
    // and fail the case before the exit code is looked at.
    QVERIFY(sim.process.waitForFinished(2 * kReplyWaitMs));
    QCOMPARE(sim.process.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(sim.process.readAllStandardOutput());
    // An entry holds the value's placeholder as well as the name, so a changed placeholder in the
    // help fails too. A new option is covered once it is added here by hand. The order of the
    // fault options, --silent to --line-noise, is also the one that clash messages follow.
    const char* const options[] = {"--port <n>",
                                   "--ports-dir <dir>",
                                   "--station <n>",
                                   "--stations <list>",
                                   "--baud <rate>",
                                   "--stop <bits>",
                                   "--parity <mode>",
                                   "--temps <list>",
                                   "--fault <channel>",
                                   "--sensor-error <list>",
                                   "--temp-noise <deg>",
                                   "--seed <n>",
                                   "--no-drift",
                                   "--locked",
                                   "--hot-swap",
                                   "--locked-plug <list>",
                                   "--reply-delay <ms>",
                                   "--turnaround <ms>",
                                   "--no-pacing",
                                   "--verbose",
                                   "--echo",
                                   "--adapter-glitch",
                                   "--usb-latency <ms>",
                                   "--silent",
                                   "--flap <station:seconds>",
                                   "--noise",
                                   "--truncate",
                                   "--bad-crc",
                                   "--split <ms>",
                                   "--flood <bytes>",
                                   "--exception <code>",
                                   "--line-noise",
                                   "--late-every <n>",
                                   "--late-ms <ms>",
                                   "--tcp <port>",
                                   "--rfc2217 <port>",
                                   "--help"};
    for (const char* option : options)
        QVERIFY2(help.contains(QLatin1String(option)), option);
    // Help is answered before anything is set up, so asking for it leaves no link.
    QVERIFY(!QFileInfo::exists(sim.linkPath));
}

// A row is one refused command line and a piece of text that its message must hold. Many values
// sit just outside a limit, such as 0 and 248 around the station addresses 1 to 247.
void TestSimCli::badOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named"); // what the message must mention
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::newRow("stray argument") << QStringList{"COM9"} << "COM9";
    QTest::newRow("missing value") << QStringList{"--port"} << "port";
    QTest::newRow("port 0") << QStringList{"--port", "0"} << "--port";
    QTest::newRow("port 101") << QStringList{"--port", "101"} << "--port";
    QTest::newRow("station 0") << QStringList{"--station", "0"} << "--station";
    QTest::newRow("station 248") << QStringList{"--station", "248"} << "--station";
    QTest::newRow("station and stations")
        << QStringList{"--station", "3", "--stations", "3,7"} << "--station and --stations";
    // The range is spread out before the check: 1-4 gives 1, 2, 3 and 4, so the 2 behind it is a
    // second one.
    QTest::newRow("a station listed twice") << QStringList{"--stations", "1-4,2"} << "station 2";
    // All 33 addresses are valid in themselves. What is broken is the limit of 32 modules, so the
    // message has to name that number.
    QTest::newRow("33 stations") << QStringList{"--stations", "1-33"} << "32";
    QTest::newRow("rate off the module's list") << QStringList{"--baud", "300"} << "--baud";
    QTest::newRow("stop bits") << QStringList{"--stop", "3"} << "--stop";
    QTest::newRow("parity") << QStringList{"--parity", "mark"} << "--parity";
    QTest::newRow("nine temperatures") << QStringList{"--temps", "1,2,3,4,5,6,7,8,9"} << "--temps";
    QTest::newRow("temperature not a number") << QStringList{"--temps", "25.3,warm"} << "warm";
    // Readings travel as signed 16-bit tenths, which end at 3276.7. In tenths 3276.8 is 32768,
    // which would wrap to -32768.
    QTest::newRow("temperature too high") << QStringList{"--temps", "3276.8"} << "3276.8";
    QTest::newRow("channel 9") << QStringList{"--fault", "CH1,CH9"} << "CH9";
    // The quotes belong to the expected text: the message must quote the refused item itself.
    // Without them the '0' of the next row could be met by a 0 anywhere in the message.
    QTest::newRow("sensor error on channel 9")
        << QStringList{"--sensor-error", "CH2=1,CH9=1"} << "'CH9'";
    QTest::newRow("sensor error on channel 0") << QStringList{"--sensor-error", "0=1"} << "'0'";
    QTest::newRow("sensor error without a value")
        << QStringList{"--sensor-error", "CH2"} << "CHn=degrees";
    QTest::newRow("sensor error list with an empty item")
        << QStringList{"--sensor-error", "CH2=1,"} << "CHn=degrees";
    QTest::newRow("sensor error twice in a list")
        << QStringList{"--sensor-error", "CH2=1,2=-1"} << "CH2 twice";
    // Repeats are found across separate uses of the option, and ch5 counts as CH5.
    QTest::newRow("sensor error twice over two options")
        << QStringList{"--sensor-error", "CH5=1", "--sensor-error", "ch5=1"} << "CH5 twice";
    // 100 and -100 are themselves accepted, so this row and the next pin the first tenth beyond
    // each end.
    QTest::newRow("sensor error over 100")
        << QStringList{"--sensor-error", "CH2=100.1"} << "'100.1'";
    QTest::newRow("sensor error under -100")
        << QStringList{"--sensor-error", "CH2=-100.1"} << "'-100.1'";
    QTest::newRow("sensor error not a number")
        << QStringList{"--sensor-error", "CH2=warm"} << "'warm'";
    QTest::newRow("sensor error infinite") << QStringList{"--sensor-error", "CH2=inf"} << "'inf'";
    QTest::newRow("noise over 5") << QStringList{"--temp-noise", "5.1"} << "--temp-noise";
    QTest::newRow("negative noise") << QStringList{"--temp-noise", "-0.1"} << "--temp-noise";
    QTest::newRow("noise not a number") << QStringList{"--temp-noise", "lots"} << "--temp-noise";
    QTest::newRow("negative seed") << QStringList{"--seed", "-1"} << "--seed";
    QTest::newRow("negative delay") << QStringList{"--reply-delay", "-5"} << "--reply-delay";
    QTest::newRow("negative split") << QStringList{"--split", "-1"} << "--split";
    // 10000 ms is still accepted. In the same way the rows below go one past 1000000 flood bytes
    // and one past 255, the highest exception code a byte can hold.
    QTest::newRow("split over 10 s") << QStringList{"--split", "10001"} << "--split";
    QTest::newRow("flood of nothing") << QStringList{"--flood", "0"} << "--flood";
    QTest::newRow("flood over a million") << QStringList{"--flood", "1000001"} << "--flood";
    QTest::newRow("exception 0") << QStringList{"--exception", "0"} << "--exception";
    QTest::newRow("exception 256") << QStringList{"--exception", "256"} << "--exception";
    QTest::newRow("exception not a number") << QStringList{"--exception", "two"} << "two";
    // 65535 is the highest TCP port. 0 is within range: the clash rows below use it and must be
    // refused for the pair, not for the number.
    QTest::newRow("network port 65536") << QStringList{"--tcp", "65536"} << "--tcp";
    QTest::newRow("negative network port") << QStringList{"--rfc2217", "-1"} << "--rfc2217";
    QTest::newRow("network port not a number") << QStringList{"--tcp", "http"} << "'http'";
    QTest::newRow("tcp and rfc2217")
        << QStringList{"--tcp", "0", "--rfc2217", "0"} << "--tcp and --rfc2217";
    QTest::newRow("network port and a COM port")
        << QStringList{"--port", "9", "--tcp", "0"} << "--tcp and --port";
    QTest::newRow("network port and a ports folder")
        << QStringList{"--rfc2217", "0", "--ports-dir", "/tmp/velkor-no-such-folder"}
        << "--rfc2217 and --ports-dir";
    // Station 2 is a valid address, but the flapping module must be one that this run serves:
    // neither the list 3,7 nor, in the next row, the lone station 3 includes it.
    QTest::newRow("flap at a station off the list")
        << QStringList{"--stations", "3,7", "--flap", "2:5"} << "station 2";
    QTest::newRow("flap at another station than the lone module's")
        << QStringList{"--station", "3", "--flap", "2:5"} << "station 2";
    QTest::newRow("flap for 0 s") << QStringList{"--flap", "1:0"} << "'0'";
    QTest::newRow("flap for over a day") << QStringList{"--flap", "1:86401"} << "'86401'";
    QTest::newRow("flap for half seconds") << QStringList{"--flap", "1:2.5"} << "'2.5'";
    QTest::newRow("flap without seconds") << QStringList{"--flap", "1"} << "<station>:<seconds>";
    QTest::newRow("flap at no station") << QStringList{"--flap", "two:5"} << "'two:5'";
    QTest::newRow("flap twice") << QStringList{"--flap", "1:5", "--flap", "1:6"}
                                << "one module flaps";
    // A jig's modules come in as from the factory, one at a time.
    for (const QStringList& fixed :
         {QStringList{"--station", "3"}, QStringList{"--stations", "1,2"},
          QStringList{"--baud", "19200"}, QStringList{"--stop", "2"},
          QStringList{"--parity", "even"}, QStringList{"--flap", "1:5"}}) {
        // The row's name and its expected text both come from the option's name in fixed[0]. For
        // --baud the arguments are --hot-swap --baud 19200 and the message must hold "--hot-swap
        // and --baud".
        QTest::addRow("hot swap and %s", qPrintable(fixed[0]))
            << QStringList{"--hot-swap"} + fixed << "--hot-swap and " + fixed[0];
    }
    QTest::newRow("locked plug without hot swap")
        << QStringList{"--locked-plug", "2"} << "--locked-plug needs --hot-swap";
    QTest::newRow("locked plug and locked")
        << QStringList{"--hot-swap", "--locked", "--locked-plug", "2"}
        << "--locked and --locked-plug";
    QTest::newRow("locked plug 0") << QStringList{"--hot-swap", "--locked-plug", "0"} << "'0'";
    QTest::newRow("locked plug list with an empty item")
        << QStringList{"--hot-swap", "--locked-plug", "2,"} << "''";
    // The lists of both uses are put together: 2, then 4 and 2, so module 2 comes up twice.
    QTest::newRow("locked plug twice")
        << QStringList{"--hot-swap", "--locked-plug", "2", "--locked-plug", "4,2"}
        << "module 2 twice";
    // Faults that cannot go together, named in the help's order.
    QTest::newRow("silent noise") << QStringList{"--noise", "--silent"} << "--silent and --noise";
    QTest::newRow("silent split") << QStringList{"--silent", "--split", "90"}
                                  << "--silent and --split";
    QTest::newRow("noise exception")
        << QStringList{"--exception", "2", "--noise"} << "--noise and --exception";
    QTest::newRow("truncate bad CRC")
        << QStringList{"--bad-crc", "--truncate"} << "--truncate and --bad-crc";
    QTest::newRow("flood exception")
        << QStringList{"--flood", "30000", "--exception", "2"} << "--flood and --exception";
    QTest::newRow("silent flap") << QStringList{"--flap", "1:5", "--silent"}
                                 << "--silent and --flap";
}

void TestSimCli::badOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    SimProcess sim(args);
    QVERIFY(sim.process.waitForFinished(2 * kReplyWaitMs));
    // exitCode() has no meaning after a crash, so the normal end is checked first. Code 2 sets a
    // refused command line apart from a failed start, which ends with 1.
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 2);
    const QString message = QString::fromLocal8Bit(sim.process.readAllStandardError());
    QVERIFY2(message.contains(named), qPrintable(message));
    // One line for what is wrong, one pointing at --help.
    QCOMPARE(message.count(u'\n'), 2);
    // Options are judged before anything is created: not even the ports folder may appear.
    QVERIFY(!QFileInfo::exists(sim.portsFolder));
}

void TestSimCli::servesUntilSignalled_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSimCli::servesUntilSignalled() {
    QFETCH(int, signal);
    // No --ports-dir: the link goes where the console looks, a folder that
    // does not exist yet.
    QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sends the default ports folder into the temporary one, so the run stays away from the user's
    // own. config is declared before sim and is therefore removed after it.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    SimProcess sim({"--port", "12", "--no-pacing"}, env);
    QString why;
    QVERIFY2(sim.waitForLink(&why), qPrintable(why));
    QVERIFY(sim.device.startsWith(QLatin1String("/dev/pts/")));

    // The console's own port directory finds it as COM12.
    PortDirectory ports(sim.portsFolder, [] { return QList<SystemDevice>(); });
    // The list of system devices handed to the directory is empty, so COM12 can come from nowhere
    // but the link.
    QCOMPARE(ports.device(12), sim.device);

    PortEnd port;
    QVERIFY(port.open(sim.device));
    // Function 03 reads one register, 0x0001, which holds the station address, 1 by default. The
    // reply has five bytes, 01 03 02 00 01, and two of CRC, hence the read of 7 below.
    const QByteArray request = *FrameCodec::BuildFrame(u"01 03 00 01 00 01");
    QVERIFY(port.write(request));
    QCOMPARE(FrameCodec::GetHEXString(port.read(7, kReplyWaitMs)),
             FrameCodec::GetHEXString(*FrameCodec::BuildFrame(u"01 03 02 00 01")));

    // It says where it is.
    QString said;
    // Reading the output also drains it, and the text may arrive in pieces. The lambda is called
    // again until it holds, so it adds each piece to said instead of starting over.
    const auto saysWhere = [&] {
        said += QString::fromLocal8Bit(sim.process.readAllStandardOutput());
        return said.contains(QLatin1String("COM12")) && said.contains(sim.device);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(saysWhere(), qPrintable(said), kReplyWaitMs);

    QVERIFY(sim.stop(signal));
    // A process that the signal itself had killed would count as CrashExit. NormalExit shows that
    // the program caught the signal and ended on its own.
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
    // isSymLink() looks at the link itself. exists() follows it and would report a leftover link
    // as missing once its terminal is gone.
    QVERIFY(!QFileInfo(sim.linkPath).isSymLink());
}

void TestSimCli::somethingInTheWay_data() {
    QTest::addColumn<QString>("existing"); // what COM9 is before the start
    QTest::addColumn<bool>("served");
    // The target exists, so the name counts as taken. In the last row the target is gone, and the
    // link may be replaced.
    QTest::newRow("link to a live device") << "link /dev/null" << false;
    QTest::newRow("plain file") << "file" << false;
    QTest::newRow("link left by a crashed run") << "link /dev/pts/no-such-pty" << true;
}

void TestSimCli::somethingInTheWay() {
    QFETCH(QString, existing);
    QFETCH(bool, served);
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("COM9"));
    // mid(5) cuts off "link " and leaves the target. In the other case, opening for writing
    // creates an empty file.
    if (existing.startsWith(QLatin1String("link ")))
        QVERIFY(QFile::link(existing.mid(5), link));
    else
        QVERIFY(QFile(link).open(QIODevice::WriteOnly));

    // No --port is given: the default is COM9, the name that was just occupied.
    SimProcess sim({"--ports-dir", folder.path()});
    if (served) {
        QString why;
        QVERIFY2(sim.waitForLink(&why), qPrintable(why));
        QVERIFY(sim.device.startsWith(QLatin1String("/dev/pts/")));
        QVERIFY(sim.stop(SIGTERM));
        QVERIFY(!QFileInfo(link).isSymLink());
        return;
    }
    QVERIFY(sim.process.waitForFinished(2 * kReplyWaitMs));
    QCOMPARE(sim.process.exitCode(), 1);
    const QString message = QString::fromLocal8Bit(sim.process.readAllStandardError());
    QVERIFY2(message.contains(link), qPrintable(message));
    // Left as it was.
    if (existing.startsWith(QLatin1String("link ")))
        QCOMPARE(QFileInfo(link).symLinkTarget(), existing.mid(5));
    else
        QVERIFY(QFileInfo(link).isFile() && !QFileInfo(link).isSymLink());
}

void TestSimCli::startsAgainAfterBeingKilled() {
    // SIGKILL leaves the link behind; the next run most likely gets the same
    // terminal number, so the old link points at its own new terminal.
    QTemporaryDir folder;
    QString why;
    QString first;
    {
        // The first run has a block of its own, so its process object is gone before the second
        // run starts in the same folder.
        SimProcess sim({"--ports-dir", folder.path()});
        QVERIFY2(sim.waitForLink(&why), qPrintable(why));
        first = sim.device;
        // kill() sends SIGKILL, which a program cannot catch, so none of its clean-up runs. The
        // link check below proves that there is a leftover for the second run to deal with.
        sim.process.kill();
        QVERIFY(sim.process.waitForFinished(kReplyWaitMs));
        QVERIFY(QFileInfo(sim.linkPath).isSymLink());
    }
    SimProcess again({"--ports-dir", folder.path()});
    QVERIFY2(again.waitForLink(&why), qPrintable(why));
    // The system picks the terminal number, so a different one is reported without failing the
    // test.
    if (again.device != first)
        qInfo("the terminal number was not reused (%s, then %s)", qPrintable(first),
              qPrintable(again.device));
    PortEnd end;
    QVERIFY(end.open(again.device));
    // Reads CH1 with the CRC written out. Drift is on in this run, so the reply is judged by its
    // length and not by its value.
    QVERIFY(end.write(QByteArray::fromHex("0103002800010402")));
    QCOMPARE(end.read(7, kReplyWaitMs).size(), 7);
}

void TestSimCli::readingsOffOnPurpose() {
    // The program itself: two runs with one seed give the same noisy
    // readings, each within the noise of true temperature + error, and say at
    // the start what is off.
    const QStringList args{"--no-pacing",  "--no-drift", "--seed",         "3",
                           "--fault",      "CH4",        "--sensor-error", "CH2=1.5,5=-0.7",
                           "--temp-noise", "0.2"};
    // Tenths of a degree for CH1 to CH8. From the default bases CH2 gives 248 + 15 = 263 and CH5
    // gives 250 - 7 = 243; the broken CH4 reads -2048.
    const QList<int> expected{253, 263, 261, -2048, 243, 227, 274, 245};
    const QByteArray request = *FrameCodec::BuildFrame(u"01 03 00 28 00 08");
    QList<QByteArray> runs;
    // The clock differs between the runs, and --no-drift keeps it out of the readings. Both runs
    // send the same 20 requests and so use up the same number of noise draws.
    for (int run = 0; run < 2; ++run) {
        SimProcess sim(args);
        QString why;
        QVERIFY2(sim.waitForLink(&why), qPrintable(why));
        PortEnd port;
        QVERIFY(port.open(sim.device));
        QByteArray replies;
        for (int read = 0; read < 20; ++read) {
            QVERIFY(port.write(request));
            const QByteArray reply = port.read(21, kReplyWaitMs);
            // 21 bytes are 3 of header, 8 times 2 of data and 2 of CRC. A read that timed out
            // comes back short and fails here, before its bytes are indexed.
            QVERIFY2(FrameCodec::CheckCRC(reply, qint16(reply.size())) && reply.size() == 21,
                     qPrintable(FrameCodec::GetHEXString(reply)));
            for (int channel = 0; channel < 8; ++channel) {
                // A channel's word starts at 3 + 2 * channel, high byte first. The cast restores
                // the sign: F8 00 is 63488 unsigned and -2048 signed.
                const int value =
                    qint16(quint8(reply[3 + 2 * channel]) << 8 | quint8(reply[4 + 2 * channel]));
                // Index 3 is CH4, which gets no noise. The others may be 2 tenths off, the 0.2
                // asked for, so CH2 lies between 261 and 265.
                QVERIFY2(channel == 3 ? value == -2048 : qAbs(value - expected[channel]) <= 2,
                         qPrintable(FrameCodec::GetHEXString(reply)));
            }
            replies += reply;
        }
        // Noise at work: 20 replies of one moment are not all alike.
        QVERIFY(replies != replies.first(21).repeated(20));
        runs << replies;
        QString said;
        const auto saysWhatIsOff = [&] {
            said += QString::fromLocal8Bit(sim.process.readAllStandardOutput());
            // The bare 5 of the command line is told as CH5, and the line break shows that nothing
            // follows the noise.
            return said.contains(
                QLatin1String("Readings: --sensor-error CH2=1.5,CH5=-0.7 --temp-noise 0.2\n"));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(saysWhatIsOff(), qPrintable(said), kReplyWaitMs);
        QVERIFY(sim.stop(SIGTERM));
    }
    QCOMPARE(runs[1], runs[0]);
}

// Makes a QCoreApplication without any GUI, which lets the timed waits above process events while
// the child process runs.
QTEST_GUILESS_MAIN(TestSimCli)
#include "test_sim_cli.moc"
