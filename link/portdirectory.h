// Port numbers for a system that has no COMn names.
//
// On Windows port n is the device COMn. Elsewhere the folder "ports" beside
// the console's settings file pins numbers: a symlink named COMn (n from 1 to
// 100) gives number n to the device it points at. The numbers no link takes go,
// in ascending order, to the serial devices the system reports that no link
// names, in natural name order (ttyS2 before ttyS10).
#pragma once

#include <QList>
#include <QString>

#include <functional>

struct PortEntry {
    int number = 0;
    QString device;      // path to open (for a link: its target, made absolute)
    QString description; // the adapter's description where the system knows it
    bool pinned = false; // named by a COMn link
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

    // Reads the links and the system's serial devices again.
    void refresh();

    const QList<PortEntry>& entries() const;
    // The entry of port n, or nullptr when no device has that number.
    const PortEntry* find(int number) const;
    QString device(int number) const;
    QString description(int number) const;

    // Natural order of device names: digit runs compare by value.
    static bool naturalLess(const QString& a, const QString& b);

private:
    void load() const;

    QString portsFolder_;
    DeviceLister lister_;
    QList<PortEntry> entries_;
    bool loaded_ = false;
};
