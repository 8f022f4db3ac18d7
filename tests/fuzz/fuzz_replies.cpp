// libFuzzer target: arbitrary bytes picked up by the real window under every
// pending-command code, through the connection, the CRC check and the
// decoding of each command family (offscreen, fake port layer, virtual time).
// Input: one byte choosing the code, one flag byte, then the reply. With the
// flag's low bit set the harness appends a correct CRC, so that decoding is
// reached for every shape of reply rather than only for the rare lucky one.
#include "ccomm.h"
#include "fakeportlayer.h"
#include "framecodec.h"
#include "frmmain.h"
#include "fuzzcheck.h"
#include "prompter.h"
#include "requestengine.h"
#include "virtualclock.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace {

class SilentPrompter final : public Prompter {
public:
    void message(QWidget*, const QString&, const QString&, QMessageBox::Icon) override {}
};

// Every pending-command code the window knows.
constexpr int kCodes[] = {-1, 0,  2,  3,  4,  5,  6,  8,  9,  10, 11, 12, 13, 14, 15, 20, 21, 22,
                          23, 24, 25, 26, 27, 28, 31, 32, 33, 34, 35, 36, 37, 38, 39, 50, 51};

struct Harness {
    Harness() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        static int argc = 1;
        static char name[] = "fuzz_replies";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        sio.openable = {1};
        window = std::make_unique<frmMain>(
            ConsoleServices{sio, clock, prompter, QStringLiteral("velkor-fuzz"), nullptr, {}});
        window->oComm().OpenComm(1, 9600, 0, 0);
        log = window->findChild<QPlainTextEdit*>(QStringLiteral("txtMonitor"));
    }

    QTemporaryDir config;
    std::unique_ptr<QApplication> app;
    FakePortLayer sio;
    VirtualClock clock;
    SilentPrompter prompter;
    std::unique_ptr<frmMain> window;
    QPlainTextEdit* log = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness h;
    if (size < 2)
        return 0;
    const int code = kCodes[data[0] % std::size(kCodes)];
    QByteArray reply(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    if (data[1] & 1) {
        quint8 lo = 0;
        quint8 hi = 0;
        FrameCodec::GetCRC(reply, qint16(qMin<qsizetype>(reply.size(), 32767)), lo, hi);
        reply.append(char(lo)).append(char(hi));
    }
    h.window->engine().PendingCmd = PendingCode(code);
    if (!reply.isEmpty())
        h.sio.queueRead(1, reply);
    // Polls read it 1024 bytes at a time every 50 ms, more than 100 ms of
    // quiet complete it, and 300 ms later it is picked up.
    h.clock.advance(550 + 50 * (reply.size() / 1024));
    // Every completed block is taken, except while a scan would own them.
    require(code == -1 || h.window->oComm().DataLen() == 0);
    h.window->oComm().GetData();
    h.log->setPlainText(QString()); // keep memory flat across runs
    // The window posts events (scroll bar ranges, updates) that only the
    // event loop delivers; run it, or they pile up from input to input.
    QCoreApplication::processEvents();
    return 0;
}
