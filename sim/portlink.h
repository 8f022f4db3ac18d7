// The COMn link that gives the simulator's device a port number in the
// console (see PortDirectory).
#pragma once

#include <QString>

class PortLink {
public:
    PortLink() = default;
    ~PortLink() { release(); }
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    // Makes <folder>/COM<number> point at device, creating folder if needed.
    // A link left dangling by an earlier run is replaced; anything else in
    // the way (a link to an existing device, a file) is left alone and
    // refused, with the reason in error.
    bool claim(const QString& folder, int number, const QString& device, QString* error);

    // Removes the link, if it still points at our device.
    void release();

    const QString& path() const { return path_; }

private:
    QString path_;
    QString device_;
};
