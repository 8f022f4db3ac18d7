// libFuzzer target: the Telnet / RFC 2217 stream both ways, as a client (the
// console's and velkor-cli's network port) and as a server (velkor-sim).
// Input: one byte of set-up (bit 0: the role; bit 1: start() first; the
// rest: where to cut the input in two), then the peer's bytes. Besides memory
// errors it checks what must always hold:
//   - bytes cut in two pieces decode as they do whole (TCP may cut anywhere);
//   - no more data, and no more answer, comes out than went in: answers are
//     3 bytes per 3-byte request at most, so a flooding peer cannot make
//     this end send more than it got;
//   - what this end sends, data escaped or a COM-PORT-OPTION command, reads
//     back as it was at the other end.
#include "fuzzcheck.h"
#include "telnetstream.h"

#include <QByteArray>

#include <cstdint>

namespace {

TelnetStream::Fed operator+(TelnetStream::Fed a, const TelnetStream::Fed& b) {
    a.data += b.data;
    a.answer += b.answer;
    a.comPortOption += b.comPortOption;
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const auto role = data[0] & 1 ? TelnetStream::Role::Client : TelnetStream::Role::Server;
    const auto other = data[0] & 1 ? TelnetStream::Role::Server : TelnetStream::Role::Client;
    const bool started = data[0] & 2;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype cut = bytes.size() * (data[0] >> 2) / 63;

    // Incoming: whole, and in two pieces.
    TelnetStream whole(role);
    TelnetStream pieces(role);
    if (started)
        require(whole.start() == pieces.start());
    const TelnetStream::Fed all = whole.feed(bytes);
    const TelnetStream::Fed joined = pieces.feed(bytes.left(cut)) + pieces.feed(bytes.mid(cut));
    require(all.data == joined.data);
    require(all.answer == joined.answer);
    require(all.comPortOption == joined.comPortOption);
    require(whole.comPortAgreed() == pieces.comPortAgreed());
    require(all.data.size() <= bytes.size());
    require(all.answer.size() <= bytes.size());
    require(all.answer.size() % 3 == 0);
    for (const QByteArray& option : all.comPortOption)
        require(option.size() < 1024);

    // Outgoing: what this end writes, read by the other end.
    TelnetStream peer(other);
    const TelnetStream::Fed echoed = peer.feed(TelnetStream::escape(bytes));
    require(echoed.data == bytes);
    require(echoed.answer.isEmpty() && echoed.comPortOption.isEmpty());
    if (!bytes.isEmpty() && bytes.size() < 1000) {
        const quint8 command = quint8(bytes[0]);
        const QByteArray value = bytes.mid(1);
        TelnetStream server(other);
        const TelnetStream::Fed fed = server.feed(TelnetStream::comPortCommand(command, value));
        require(fed.data.isEmpty() && fed.answer.isEmpty());
        require(fed.comPortOption == QList<QByteArray>{char(command) + value});
    }
    return 0;
}
