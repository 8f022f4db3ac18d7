// libFuzzer target: velkor-cli's command line. The input is the arguments,
// one a line, after the program name. Besides memory errors and undefined
// behaviour it checks that a refusal gives its reason and that what is
// accepted is within the ranges the commands rely on.
#include "clioptions.h"
#include "fuzzcheck.h"
#include "moduleregisters.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2048)
        return 0;
    QStringList arguments{QStringLiteral("velkor-cli")};
    for (const QByteArray& line :
         QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n'))
        arguments << QString::fromUtf8(line);
    // --config reads the file it names: an input naming a FIFO or a
    // terminal would wait for it, so the option is left out here.
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1String("--config")))
            return 0;
    }
    const ParsedCli parsed = parseCli(arguments);
    if (parsed.outcome == ParsedCli::Outcome::Error) {
        require(!parsed.error.isEmpty());
        return 0;
    }
    if (parsed.outcome != ParsedCli::Outcome::Run)
        return 0;
    const CliOptions& o = parsed.options;
    const LineOptions& line = o.line;
    require(!o.command.isEmpty());
    require(line.station >= 0 && line.station <= ModuleRegisters::kMaxStation);
    require(line.stopBits == 1 || line.stopBits == 2);
    require(line.parity >= 0 && line.parity <= 2);
    require(line.timeoutMs >= 10 && line.retries >= 0);
    require(!line.baud || *line.baud > 0);
    // serve may poll back to back; the others need a pause between samples.
    require(o.intervalS >= (o.command == QLatin1String("serve") ? 0 : 0.1) && o.count >= 0);
    if (o.command == QLatin1String("serve")) {
        require(!o.stations.isEmpty());
        for (const QString* address : {&o.metrics, &o.modbusTcp, &o.share})
            require(address->isEmpty() || parseEndpoint(*address).has_value());
    }
    if (o.command == QLatin1String("calibrate")) {
        require(!o.calibrateChannels.isEmpty());
        require(o.references.size() == 1 || o.references.size() == o.calibrateChannels.size());
        for (const int ch : o.calibrateChannels)
            require(ch >= 0 && ch < ModuleRegisters::kChannels);
        require(o.samples >= 1);
    }
    for (const int port : o.ports)
        require(port >= 1 && port <= 100);
    for (const int station : o.stations)
        require(station >= ModuleRegisters::kMinStation && station <= ModuleRegisters::kMaxStation);
    require(o.turnaroundMs >= 1 && o.turnaroundMs <= 1000);
    require(!o.latencyMs || (*o.latencyMs >= 0 && *o.latencyMs <= 1000));
    return 0;
}
