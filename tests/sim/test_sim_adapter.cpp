// The console's adapter as velkor-sim stands it in: the latency timer and
// the adapter's sending (its echo and its glitch), driven in virtual time,
// and the options that give the adapter its echo, glitch and timer and the
// line its stray bytes and late replies.
#include "framebytes.h"
#include "latencygate.h"
#include "masteradapter.h"
#include "simoptions.h"

#include <QTest>

#include <limits>

namespace {

// The gate counts in nanoseconds, the rows in whole milliseconds, so dividing by this when a burst
// is shown loses nothing unless the gate itself is off.
constexpr qint64 kNsPerMs = 1'000'000;

// "T: HEX", ready at T ms; or "T every S: HEX", the first ready at T ms and
// each next one S ms later.
void putArrival(LatencyGate& gate, const QString& arrival) {
    // "10 every 2: 01 02 03" splits into "10 every 2" and the bytes; first is 10 and spacing 2, so
    // the bytes are ready at 10, 12 and 14 ms.
    const QString when = arrival.section(u':', 0, 0);
    const QByteArray bytes = hex(arrival.section(u':', 1).remove(u' '));
    const qint64 first = when.section(QLatin1String(" every "), 0, 0).toLongLong();
    // Without " every " the spacing is 0 and all bytes of the arrival are ready together.
    const qint64 spacing = when.contains(QLatin1String(" every "))
                               ? when.section(QLatin1String(" every "), 1).toLongLong()
                               : 0;
    gate.put(bytes, first * kNsPerMs, spacing * kNsPerMs);
}

} // namespace

class TestSimAdapter : public QObject {
    Q_OBJECT
private slots:
    void latencyTimer_data();
    void latencyTimer();
    void adapterSends_data();
    void adapterSends();
    void adapterOptions_data();
    void adapterOptions();
};

void TestSimAdapter::latencyTimer_data() {
    // The bytes queued (see putArrival(), in the order put), and the bursts
    // that reach the master: "T: HEX" at T ms, with ", held H" when the
    // first of them waited H ms. The server takes each burst lateMs after
    // the gate lets it go (a timer firing late).
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<QStringList>("arrivals");
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<QStringList>("bursts");

    QTest::newRow("no timer: each byte as it is ready")
        << 0 << QStringList{"0: AA", "1: BB CC", "5: DD"} << 0
        << QStringList{"0: AA", "1: BB CC", "5: DD"};
    QTest::newRow("no timer: a paced reply byte by byte")
        << 0 << QStringList{"10 every 2: 01 02 03"} << 0
        << QStringList{"10: 01", "12: 02", "14: 03"};
    // 01 goes at 100 and shuts the gate until 116. 02 is ready at 101 and 03 at 102, so they leave
    // together, and the burst counts as held for its first byte: 116 - 101 = 15.
    QTest::newRow("after a quiet spell the first byte goes at once, the rest a period later")
        << 16 << QStringList{"100 every 1: 01 02 03"} << 0
        << QStringList{"100: 01", "116: 02 03, held 15"};
    // Bytes are ready at 0, 5, 10 and so on up to 35 ms. The burst at 16 takes those of 5, 10 and
    // 15, the one at 32 those of 20, 25 and 30, and the byte of 35 waits until 48.
    QTest::newRow("a reply paced over several periods")
        << 16 << QStringList{"0 every 5: 01 02 03 04 05 06 07 08"} << 0
        << QStringList{"0: 01", "16: 02 03 04, held 11", "32: 05 06 07, held 12",
                       "48: 08, held 13"};
    // The edge of the period belongs to the open side: 0 + 16 = 16 is already late enough. The
    // next row is one millisecond short of it.
    QTest::newRow("a byte a whole period after the last burst goes at once")
        << 16 << QStringList{"0: 01", "16: 02"} << 0 << QStringList{"0: 01", "16: 02"};
    QTest::newRow("a byte just inside the period waits for it")
        << 16 << QStringList{"0: 01", "15: 02"} << 0 << QStringList{"0: 01", "16: 02, held 1"};
    // Periods are counted from the last burst, not on a fixed grid: after the burst at 40 the gate
    // opens at 56, where multiples of 16 would give 48.
    QTest::newRow("a byte after a long quiet goes at once and starts the period again")
        << 16 << QStringList{"0: 01", "40: 02", "41: 03"} << 0
        << QStringList{"0: 01", "40: 02", "56: 03, held 15"};
    // Two put() calls with the same ready time must come out as one burst, in the order of the
    // calls.
    QTest::newRow("bytes ready together keep the order they came in")
        << 16 << QStringList{"3: 01 02", "3: 03"} << 0 << QStringList{"3: 01 02 03"};
    // The echo is queued when the request arrives, after the reply to an
    // earlier one that is still on the line.
    QTest::newRow("an echo overtakes the reply bytes not ready yet")
        << 0 << QStringList{"10 every 1: 01 02 03", "5: E1 E2", "11: E3"} << 0
        << QStringList{"5: E1 E2", "10: 01", "11: 02 E3", "12: 03"};
    // The echo leaves at 5, so the gate opens next at 21. By then the reply bytes of 10, 11 and 12
    // are all ready, the first held 21 - 10 = 11.
    QTest::newRow("an echo overtakes through the timer as well")
        << 16 << QStringList{"10 every 1: 01 02 03", "5: E1 E2"} << 0
        << QStringList{"5: E1 E2", "21: 01 02 03, held 11"};
    // 01 is taken at 3, so the gate opens at 19 and is served at 22. That burst has 02, held 22 -
    // 5 = 17, and 03, ready at 17. The next opening is 22 + 16 = 38, served at 41, which gives 04
    // a hold of 41 - 30 = 11.
    QTest::newRow("a late burst takes what is ready by then and counts the period from there")
        << 16 << QStringList{"0: 01", "5: 02", "17: 03", "30: 04"} << 3
        << QStringList{"3: 01, held 3", "22: 02 03, held 17", "41: 04, held 11"};
    // The bytes of 300, 600 and 900 leave at 1000, the first held 700; the one of 1200 has to wait
    // until 2000.
    QTest::newRow("a period of a second")
        << 1000 << QStringList{"0 every 300: 01 02 03 04 05"} << 0
        << QStringList{"0: 01", "1000: 02 03 04, held 700", "2000: 05, held 800"};
}

// Plays the server's part without a clock: asks the gate when it opens next, takes the burst at
// that time plus lateMs, and writes it down in the notation of the rows.
void TestSimAdapter::latencyTimer() {
    QFETCH(int, periodMs);
    QFETCH(QStringList, arrivals);
    QFETCH(int, lateMs);
    QFETCH(QStringList, bursts);
    LatencyGate gate(periodMs * kNsPerMs);
    qsizetype queued = 0;
    for (const QString& arrival : arrivals) {
        putArrival(gate, arrival);
        // Counted from the text, apart from the gate, so that a byte lost or doubled in put()
        // shows before any burst is taken.
        queued += hex(arrival.section(u':', 1).remove(u' ')).size();
    }
    QCOMPARE(gate.size(), queued);

    QStringList got;
    // A negative time means that nothing is queued. For a burst due at 0 the check below asks at
    // -1 ns, which must give nothing as well.
    for (qint64 next = gate.nextBurstNs(); next >= 0; next = gate.nextBurstNs()) {
        // Shut until then, however often the server asks.
        QVERIFY2(gate.take(next - 1).bytes.isEmpty(), qPrintable(got.join(" | ")));
        const qint64 at = next + lateMs * kNsPerMs;
        // The time passed here, not the one the gate named, is where the next period starts.
        const LatencyGate::Burst burst = gate.take(at);
        QVERIFY2(!burst.bytes.isEmpty(), qPrintable(got.join(" | ")));
        QString shown = QStringLiteral("%1: %2").arg(at / kNsPerMs).arg(spaced(burst.bytes));
        // A burst that did not wait carries no ", held" part, as in the rows.
        if (burst.heldNs > 0)
            shown += QStringLiteral(", held %1").arg(burst.heldNs / kNsPerMs);
        got << shown;
        // Ends the loop with a failure if the gate keeps giving bursts; too few of them are caught
        // by the comparison after it.
        QVERIFY2(got.size() <= bursts.size(), qPrintable(got.join(" | ")));
    }
    QCOMPARE(got, bursts);
    QCOMPARE(gate.size(), 0);
}

void TestSimAdapter::adapterSends_data() {
    // What the master writes ("T: HEX", reaching the adapter at T ms, sent at
    // byteMs a byte), or a reply queued for the master ("reply T: HEX", its
    // first byte ready at T ms, the others a byte time apart, as the server
    // queues it); and what reaches the master ("T: HEX" at T ms).
    QTest::addColumn<bool>("echo");
    QTest::addColumn<bool>("glitch");
    QTest::addColumn<int>("byteMs");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("received");
    const QString request = QStringLiteral("01 03 00 28 00 01 04 02");

    QTest::newRow("the glitch once the request has left")
        << false << true << 1 << QStringList{"10: " + request} << QStringList{"18: 00"};
    QTest::newRow("the echo at once, the glitch after it")
        << true << true << 1 << QStringList{"10: " + request}
        << QStringList{"10: " + request, "18: 00"};
    QTest::newRow("unpaced: the glitch right behind the echo")
        << true << true << 0 << QStringList{"10: " + request}
        << QStringList{"10: " + request + " 00"};
    // The server queues a reply with no turnaround to be ready a byte after
    // the request has left, before the driver has gone off.
    QTest::newRow("the glitch goes before a reply queued earlier")
        << false << true << 1 << QStringList{"0: " + request, "reply 9: 01 03 02"}
        << QStringList{"8: 00", "9: 01", "10: 03", "11: 02"};
    QTest::newRow("bytes written while the driver is on keep it on")
        << false << true << 1 << QStringList{"0: 01 02 03 04", "2: 05 06 07 08"}
        << QStringList{"8: 00"};
    QTest::newRow("bytes written after it went off glitch again")
        << true << true << 1 << QStringList{"0: 01 02 03 04", "6: 05 06"}
        << QStringList{"0: 01 02 03 04", "4: 00", "6: 05 06", "8: 00"};
    QTest::newRow("two requests in one write: one glitch")
        << false << true << 2 << QStringList{"0: " + request + " " + request}
        << QStringList{"32: 00"};
    QTest::newRow("no glitch: the echo alone")
        << true << false << 1 << QStringList{"0: 01 02", "1: 03"}
        << QStringList{"0: 01 02", "1: 03"};
    QTest::newRow("neither: nothing comes back")
        << false << false << 1 << QStringList{"0: " + request} << QStringList{};
}

void TestSimAdapter::adapterSends() {
    QFETCH(bool, echo);
    QFETCH(bool, glitch);
    QFETCH(int, byteMs);
    QFETCH(QStringList, events);
    QFETCH(QStringList, received);
    MasterAdapter adapter(echo, glitch);
    LatencyGate gate;
    QStringList got;
    // The server's loop: the adapter settled and the gate emptied at each
    // moment something is due, up to untilNs.
    const auto runUntil = [&](qint64 untilNs) {
        for (;;) {
            qint64 next = gate.nextBurstNs();
            const qint64 due = adapter.glitchDueNs();
            if (due >= 0 && (next < 0 || due < next))
                next = due;
            if (next < 0 || next > untilNs)
                return;
            adapter.settle(next, gate);
            const LatencyGate::Burst burst = gate.take(next);
            if (!burst.bytes.isEmpty())
                got << QStringLiteral("%1: %2").arg(next / kNsPerMs).arg(spaced(burst.bytes));
        }
    };
    for (const QString& event : events) {
        const bool reply = event.startsWith(QLatin1String("reply "));
        const qint64 atNs =
            event.section(u':', 0, 0).remove(QLatin1String("reply ")).toLongLong() * kNsPerMs;
        const QByteArray bytes = hex(event.section(u':', 1).remove(u' '));
        runUntil(atNs - 1);
        if (reply)
            gate.put(bytes, atNs, byteMs * kNsPerMs);
        else
            adapter.send(bytes, atNs, byteMs * kNsPerMs, gate);
    }
    runUntil(std::numeric_limits<qint64>::max());
    QCOMPARE(got, received);
    // Nothing more to come.
    QVERIFY(!adapter.settle(std::numeric_limits<qint64>::max(), gate));
    QCOMPARE(gate.size(), 0);
}

void TestSimAdapter::adapterOptions_data() {
    // What the command line gives: the adapter as the start-up banner names
    // it, the faults, and the stations; or, refused, what the message says.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("stations");
    QTest::addColumn<QString>("refused"); // empty: accepted
    const auto runs = [](const char* name, const QStringList& args, const QString& adapter,
                         const QString& faults, const QString& stations = QStringLiteral("1")) {
        QTest::newRow(name) << args << adapter << faults << stations << QString();
    };
    const auto refused = [](const char* name, const QStringList& args, const QString& message) {
        QTest::newRow(name) << args << QString() << QString() << QString() << message;
    };

    runs("plain adapter", {}, "", "");
    runs("echo", {"--echo"}, "--echo", "");
    runs("FTDI's default latency", {"--usb-latency", "16"}, "--usb-latency 16", "");
    runs("shortest latency", {"--usb-latency", "1"}, "--usb-latency 1", "");
    runs("longest latency", {"--usb-latency", " 1000"}, "--usb-latency 1000", "");
    runs("line noise", {"--line-noise"}, "", "--line-noise");
    // Nobody answers, but the adapter still hears itself.
    runs("echo of a silent module", {"--silent", "--echo"}, "--echo", "--silent");
    runs("echo of a noisy module", {"--echo", "--noise"}, "--echo", "--noise");
    runs("all of them on a bus, with faults that leave a reply",
         {"--stations", "3,7", "--line-noise", "--usb-latency", "16", "--echo", "--bad-crc",
          "--split", "20"},
         "--echo --usb-latency 16", "--bad-crc --split 20 --line-noise", "3,7");
    runs("stray bytes before an exception cut short",
         {"--line-noise", "--exception", "2", "--truncate"}, "",
         "--truncate --exception 2 --line-noise");
    runs("stray bytes before the flood and the replies after it",
         {"--flood", "100", "--line-noise"}, "", "--flood 100 --line-noise");
    runs("unpaced", {"--no-pacing", "--reply-delay", "5", "--echo", "--usb-latency", "16"},
         "--echo --usb-latency 16", "");
    runs("on a raw network port", {"--tcp", "0", "--echo", "--usb-latency", "16", "--line-noise"},
         "--echo --usb-latency 16", "--line-noise");
    runs("on an RFC 2217 port", {"--rfc2217", "0", "--echo"}, "--echo", "");
    runs("a glitching adapter", {"--adapter-glitch"}, "--adapter-glitch", "");
    // It glitches whether a module answers or not.
    runs("a glitching echo of a silent module", {"--silent", "--adapter-glitch", "--echo"},
         "--echo --adapter-glitch", "--silent");
    runs("late replies", {"--late-ms", "500", "--late-every", "3"}, "",
         "--late-every 3 --late-ms 500");
    runs("late at the limits", {"--late-every", "1000000", "--late-ms", "10000"}, "",
         "--late-every 1000000 --late-ms 10000");
    runs("late, spoilt, split and after stray bytes",
         {"--late-every", "1", "--late-ms", "1", "--bad-crc", "--split", "20", "--line-noise",
          "--flap", "1:5"},
         "", "--flap 1:5 --bad-crc --split 20 --line-noise --late-every 1 --late-ms 1");
    runs("a late flood", {"--flood", "10", "--late-every", "1", "--late-ms", "1"}, "",
         "--flood 10 --late-every 1 --late-ms 1");
    runs("late noise from a glitching adapter",
         {"--noise", "--late-every", "2", "--late-ms", "50", "--adapter-glitch"},
         "--adapter-glitch", "--noise --late-every 2 --late-ms 50");

    refused("latency 0", {"--usb-latency", "0"},
            "--usb-latency must be a number of milliseconds from 1 to 1000, not '0'.");
    refused("latency over a second", {"--usb-latency", "1001"}, "not '1001'");
    refused("latency not a number", {"--usb-latency", "soon"}, "not 'soon'");
    refused("latency without a value", {"--usb-latency"}, "usb-latency");
    refused("stray bytes before a silent module's nothing", {"--line-noise", "--silent"},
            "--silent and --line-noise cannot go together: --silent sends nothing.");
    refused("stray bytes before noise", {"--noise", "--line-noise"},
            "--noise and --line-noise cannot go together: --noise sends no reply to go before.");
    refused("the echo does not make silence a reply", {"--echo", "--silent", "--line-noise"},
            "--silent and --line-noise cannot go together");
    refused("late without how late", {"--late-every", "3"},
            "--late-every needs --late-ms: how late the replies it picks come.");
    refused("how late without which", {"--late-ms", "500"},
            "--late-ms needs --late-every: which replies come late.");
    refused("late every 0th", {"--late-every", "0", "--late-ms", "500"},
            "--late-every must be a number of replies from 1 to 1000000, not '0'.");
    refused("late every half", {"--late-every", "2.5", "--late-ms", "500"}, "not '2.5'");
    refused("late by nothing", {"--late-every", "2", "--late-ms", "0"},
            "--late-ms must be a number of milliseconds from 1 to 10000, not '0'.");
    refused("late by over 10 s", {"--late-every", "2", "--late-ms", "10001"}, "not '10001'");
    refused("late replies of a silent module", {"--silent", "--late-every", "2", "--late-ms", "5"},
            "--silent and --late-every cannot go together: --silent sends nothing.");
}

void TestSimAdapter::adapterOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, adapter);
    QFETCH(QString, faults);
    QFETCH(QString, stations);
    QFETCH(QString, refused);
    // The first element stands for the program's name, as in argv. The fixed seed comes before the
    // row's own arguments.
    const ParsedOptions parsed = parseSimOptions(QStringList{"velkor-sim", "--seed", "1"} + args);
    if (!refused.isEmpty()) {
        QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Error);
        QVERIFY2(parsed.text.contains(refused), qPrintable(parsed.text));
        return;
    }
    // Shows the parser's message if a row that should run is refused.
    QVERIFY2(parsed.outcome == ParsedOptions::Outcome::Run, qPrintable(parsed.text));
    const SimOptions& options = parsed.options;
    QCOMPARE(describeAdapter(options.serve), adapter);
    QCOMPARE(options.faults.describe(), faults);
    QStringList listed;
    for (const quint8 station : options.stations)
        listed << QString::number(station);
    QCOMPARE(listed.join(u','), stations);
}

QTEST_APPLESS_MAIN(TestSimAdapter)
#include "test_sim_adapter.moc"
