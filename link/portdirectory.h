// Port numbers for a system that has no COMn names.
//
// On Windows port n is the system's own COMn, and a ports file names more
// (comports.h). Elsewhere the folder "ports" beside
// the console's settings file pins numbers: a symlink named COMn (n from 1 to
// 100) gives number n to the device it points at. The numbers no link takes go,
// in ascending order, to the serial devices the system reports that no link
// names, in natural name order (ttyS2 before ttyS10).
//
// A link may also point at a serial device server on the network, as the text
// rfc2217://HOST:PORT (the server takes the line settings by RFC 2217) or
// tcp://HOST:PORT (bytes as they are; the server's own line settings apply),
// or at a Modbus TCP gateway, as modbus-tcp://HOST[:PORT] (port 502 unless
// given; each RTU frame goes as a Modbus TCP request, modbustcpline.h).
// Such a target need not exist as a file. A link whose target looks like a
// URL but is not one of these keeps its number and names no port, as a
// broken link opens nothing.
#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

struct PortEntry {
    enum class Kind { Serial, Rfc2217, RawTcp, ModbusTcp };

    int number = 0;
    QString device;      // path to open (for a link: its target, made absolute), or the URL
    QString description; // the adapter's description where the system knows it
    bool pinned = false; // named by a COMn link
    Kind kind = Kind::Serial;

    bool network() const { return kind != Kind::Serial; }
    // Whether the bit rate is the port's to choose, so that a search tries
    // each: not at a gateway, whose bus runs at its own rate and which
    // answers for its modules at any.
    bool ratesApply() const { return kind != Kind::ModbusTcp; }
};

// Where a network port is.
struct NetworkAddress {
    PortEntry::Kind kind = PortEntry::Kind::RawTcp;
    QString host;
    quint16 port = 0;
};

// A serial device as the system reports it.
struct SystemDevice {
    QString path;
    QString description;
};

class PortDirectory {
public:
    static constexpr int kMaxPort = 100;
    using DeviceLister = std::function<QList<SystemDevice>()>;

    // portsFolder: the folder holding the COMn links; empty for none.
    // lister: the system's serial devices; by default those Qt reports.
    // Nothing is read until a port is first looked up: asking the system for
    // its devices takes tens of milliseconds that the start need not wait for.
    explicit PortDirectory(QString portsFolder, DeviceLister lister = systemDevices);

    static QList<SystemDevice> systemDevices();

    // The ports folder of the program whose settings application name is
    // appName: <folder of appName's settings file>/ports.
    static QString portsFolderFor(const QString& appName);

    const QString& portsFolder() const { return portsFolder_; }

    // Whether portsFolder holds a COMn link for number (on Windows: whether
    // its ports file gives number): such a number is the link's whatever
    // devices the system has, so a directory that lists no devices
    // (noDevices) resolves it alike, without the system's device listing and
    // its thousands of system calls.
    static bool pinned(const QString& portsFolder, int number);
    static QList<SystemDevice> noDevices() { return {}; }

    // Reads the links and the system's serial devices again.
    void refresh();

    // Whether the system has the device of an entry of the listing now:
    // every entry on Linux, which lists the devices there are. On Windows
    // the ports file's entries, and each COMn the system reports whose
    // driver answers: it opens (or is in use) and gives its line settings.
    // Under Wine a name with no device behind it opens too, and answers
    // nothing. The look runs on a thread of its own and is given up on
    // after 2 s, so a driver that hangs in the open (CreateFile, the line
    // settings, WaitCommEvent) holds the listing no longer; that port is
    // then absent until its driver returns.
    static bool present(const PortEntry& entry);
    // The devices of entries that present() finds, all looked at together:
    // on Windows every look starts at once, and the whole listing is given
    // up on after the same 2 s, however many drivers hang.
    static QSet<QString> presentDevices(const QList<PortEntry>& entries);
    // Whether a port listing opens each port itself to see that it opens:
    // on Linux, where an open (O_NONBLOCK) does not wait on the device. Not
    // on Windows: there the list holds the ports present() finds.
    static bool listingOpens();

    const QList<PortEntry>& entries() const;
    // The entry of port n, or nullptr when no device has that number.
    const PortEntry* find(int number) const;
    QString device(int number) const;
    QString description(int number) const;

    // Natural order of device names: digit runs compare by value.
    static bool naturalLess(const QString& a, const QString& b);

    // Whether text has the form of a URL (scheme://...), as opposed to a path.
    static bool looksLikeUrl(const QString& text);
    // The address of rfc2217://HOST:PORT, tcp://HOST:PORT or
    // modbus-tcp://HOST[:PORT] (502 unless given), with nothing else in it
    // and a port from 1 to 65535; nothing for any other text.
    static std::optional<NetworkAddress> networkAddress(const QString& url);
    // How a listing describes a network port of kind.
    static QString networkDescription(PortEntry::Kind kind);
    // The forms networkAddress takes, for messages.
    static QString networkAddressForms();

private:
    void load() const;

    QString portsFolder_;
    DeviceLister lister_;
    QList<PortEntry> entries_;
    bool loaded_ = false;
};
