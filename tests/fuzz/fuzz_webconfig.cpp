// libFuzzer target: the metrics listener's web config, YAML from outside.
// Besides memory errors and undefined behaviour it checks that a refusal
// names its line. The files it names are looked for in an empty folder; a
// name with a / could reach a FIFO or a terminal and wait, so such inputs
// are left out.
#include "fuzzcheck.h"
#include "webconfig.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray yaml(reinterpret_cast<const char*>(data), qsizetype(size));
    if (yaml.contains('/'))
        return 0;
    static const QTemporaryDir empty;
    QString error;
    const auto config = WebConfig::parse(yaml, QDir(empty.path()), &error);
    require(config.has_value() || error.startsWith(QLatin1String("line ")));
    return 0;
}
