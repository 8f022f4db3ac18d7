/*
 * Runs velkor-sim as a child process and drives the client's end of its serial or network port. A
 * SimProcess starts the program in its constructor; waitForLink() or waitForListening() then polls
 * its output for the start-up banner and yields the device path or port number that PortEnd or
 * NetEnd opens. Both ends own a raw descriptor, non-blocking once open, and read with poll()
 * against a deadline. The two polling waits go through QTest::qWait(), since QProcess needs events
 * to run to notice output or an exit.
 */
#include "simprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

// Settles where the COM link will appear, then starts the program. With args "--port 7" and no
// env, the program also gets --ports-dir with a ports folder inside home, and linkPath ends in
// ports/COM7; without --port it ends in COM9. A given env decides the folder first, even over
// --ports-dir in args.
SimProcess::SimProcess(const QStringList& args, const QProcessEnvironment& env) {
    QStringList all = args;
    if (!env.isEmpty()) {
        process.setProcessEnvironment(env);
        portsFolder =
            env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/velkor-console/ports");
    } else if (const qsizetype at = args.indexOf(QStringLiteral("--ports-dir")); at >= 0) {
        portsFolder = args.value(at + 1);
    } else if (args.contains(QStringLiteral("--tcp")) ||
               args.contains(QStringLiteral("--rfc2217")) ||
               args.contains(QStringLiteral("--modbus-tcp"))) {
        // No link, and --ports-dir would be refused.
    } else {
        portsFolder = home.filePath(QStringLiteral("ports"));
        all << QStringLiteral("--ports-dir") << portsFolder;
    }
    const qsizetype portAt = args.indexOf(QStringLiteral("--port"));
    const QString port = portAt >= 0 ? args.value(portAt + 1) : QStringLiteral("9");
    linkPath = QDir(portsFolder).filePath(QStringLiteral("COM") + port);
    process.start(QStringLiteral(VELKOR_SIM_EXE), all);
}

// The program is ended here because home, declared after process, is destroyed before it: the
// folder would otherwise go while the program still runs.
SimProcess::~SimProcess() {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kReplyWaitMs);
    }
}

bool SimProcess::waitForLink(QString* why) {
    const QDeadlineTimer deadline(2 * kReplyWaitMs);
    while (!deadline.hasExpired()) {
        // A link left by a killed run can point at the very terminal number
        // the new run is still setting up: only the banner, printed once the
        // link is made and the module serves, says the run is ready.
        const QFileInfo link(linkPath);
        // peek() leaves the output in the buffer, so a banner that arrives in pieces is still
        // found whole on a later turn.
        const bool serving = process.peek(process.bytesAvailable()).contains("Serving until");
        // exists() follows the link, so one whose terminal is gone does not count.
        if (serving && link.isSymLink() && link.exists()) {
            device = link.symLinkTarget();
            return true;
        }
        if (process.state() == QProcess::NotRunning) {
            *why = QStringLiteral("velkor-sim ended (exit code %1): %2")
                       .arg(process.exitCode())
                       .arg(QString::fromLocal8Bit(process.readAllStandardError()));
            return false;
        }
        QTest::qWait(20);
    }
    *why = QStringLiteral("no link %1 within %2 ms").arg(linkPath).arg(2 * kReplyWaitMs);
    return false;
}

std::unique_ptr<SimProcess> SimProcess::linked(const QStringList& args,
                                               const QProcessEnvironment& env) {
    auto sim = std::make_unique<SimProcess>(args, env);
    QString why;
    if (!sim->waitForLink(&why)) {
        qWarning("%s", qPrintable(why));
        return nullptr;
    }
    return sim;
}

quint16 SimProcess::waitForListening(QString* why) {
    // The newline at the end keeps a port number cut off in mid-digits from matching.
    static const QRegularExpression banner(
        QStringLiteral("listening on (tcp|rfc2217|modbus-tcp)://127\\.0\\.0\\.1:(\\d+)\n"));
    const QDeadlineTimer deadline(2 * kReplyWaitMs);
    while (!deadline.hasExpired()) {
        const QString said = QString::fromLocal8Bit(process.peek(process.bytesAvailable()));
        if (said.contains(QLatin1String("Serving until"))) {
            const QRegularExpressionMatch match = banner.match(said);
            if (match.hasMatch())
                return quint16(match.captured(2).toUInt());
            *why = QStringLiteral("no port in the banner: ") + said;
            return 0;
        }
        if (process.state() == QProcess::NotRunning) {
            *why = QStringLiteral("velkor-sim ended (exit code %1): %2")
                       .arg(process.exitCode())
                       .arg(QString::fromLocal8Bit(process.readAllStandardError()));
            return 0;
        }
        QTest::qWait(20);
    }
    *why = QStringLiteral("no banner within %1 ms").arg(2 * kReplyWaitMs);
    return 0;
}

bool SimProcess::stop(int signal) {
    ::kill(pid_t(process.processId()), signal);
    return process.waitForFinished(2 * kReplyWaitMs);
}

PortEnd::~PortEnd() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool PortEnd::open(const QString& device, int rate, bool twoStopBits) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. fd_ stays
    // open if setLine() then fails, and the destructor closes it.
    fd_ = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return fd_ >= 0 && setLine(rate, twoStopBits);
}

bool PortEnd::setLine(int rate, bool twoStopBits) {
    speed_t speed = 0;
    switch (rate) {
    case 1200:
        speed = B1200;
        break;
    case 9600:
        speed = B9600;
        break;
    case 19200:
        speed = B19200;
        break;
    case 115200:
        speed = B115200;
        break;
    default:
        return false;
    }
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, speed);
    // CLOCAL ignores the modem control lines and CREAD turns on receiving. cfmakeraw() leaves
    // CSTOPB alone, so both cases are set below; otherwise a second call could not go back to one
    // stop bit.
    settings.c_cflag |= CLOCAL | CREAD;
    if (twoStopBits)
        settings.c_cflag |= CSTOPB;
    else
        settings.c_cflag &= ~tcflag_t(CSTOPB);
    return ::tcsetattr(fd_, TCSANOW, &settings) == 0;
}

bool PortEnd::write(const QByteArray& bytes) {
    // One write, as a serial layer sends a whole frame.
    return ::write(fd_, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

// Can return more than expected, since each read takes up to 256 bytes whatever is still wanted.
// To watch for silence, ask for at least one byte: with 0 it returns at once.
QByteArray PortEnd::read(qsizetype expected, int timeoutMs) {
    QByteArray got;
    const QDeadlineTimer deadline(timeoutMs);
    while (got.size() < expected && !deadline.hasExpired()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(std::min<qint64>(50, deadline.remainingTime()))) > 0) {
            char chunk[256];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0)
                got.append(chunk, n);
        }
    }
    return got;
}

bool NetEnd::connectTo(quint16 port) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Blocking for the connect, which on 127.0.0.1 is at once; then
    // non-blocking, so that reads follow poll() alone.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fcntl(fd_, F_SETFL, O_NONBLOCK) != 0) {
        close();
        return false;
    }
    return true;
}

void NetEnd::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    closed_ = false;
}

bool NetEnd::write(const QByteArray& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a false return, where SIGPIPE would
    // end the test program. A short send counts as false too.
    return ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

QByteArray NetEnd::read(qsizetype expected, int timeoutMs) {
    QByteArray got;
    const QDeadlineTimer deadline(timeoutMs);
    while (got.size() < expected && !deadline.hasExpired()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(std::min<qint64>(50, deadline.remainingTime()))) > 0) {
            char chunk[256];
            // Asks for no more than is still missing, so later bytes stay in the socket for the
            // next read: with 300 expected and 256 in, it asks for 44.
            const ssize_t n = ::recv(
                fd_, chunk,
                size_t(std::min<qsizetype>(qsizetype(sizeof chunk), expected - got.size())), 0);
            if (n > 0)
                got.append(chunk, n);
            else if (n == 0)
                break; // closed
        }
    }
    return got;
}

QByteArray NetEnd::readSome(int timeoutMs) {
    QByteArray got;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) > 0) {
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0)
            got.append(chunk, n);
        // recv() gives 0 at the end of the stream, so after an empty result closed() tells a
        // server that hung up from a time-out. This is the one place that sets closed_ to true.
        closed_ = n == 0;
    }
    return got;
}

bool NetEnd::closedWithin(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(std::min<qint64>(50, deadline.remainingTime()))) > 0) {
            char chunk[256];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // The end of the stream comes only after the data sent before it, hence the reading
            // on. An error such as a reset counts as closed too; EAGAIN and EINTR only mean that
            // nothing was read this time.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return true;
        }
    }
    return false;
}

namespace {

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

// Binding to port 0 makes the kernel pick a free port, which getsockname() reads back. Nothing
// holds the port once the socket is closed, so use it soon. A result of 0 means that a step
// failed.
quint16 freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Tries at least once, even with a timeout of 0, and with a new socket each time, as one whose
// connect failed should not be used again. The server sees a success as a client that leaves at
// once.
bool acceptsWithin(quint16 port, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        const bool accepted = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                                                   sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        if (accepted)
            return true;
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    return false;
}
