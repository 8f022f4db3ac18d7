// libFuzzer target: velkor-cli's configuration file parser (the file that
// dump writes and apply reads) on arbitrary text. Besides memory errors and
// undefined behaviour it checks that a refusal gives its reason, and that
// what the parser accepts is written back by toText to a file that reads
// back to the same registers, with a name and a text for every value.
#include "fuzzcheck.h"
#include "moduleconfig.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject())
        return 0;
    ModuleConfig::Refusal why;
    const auto registers = ModuleConfig::fromJson(document.object(), &why);
    if (!registers) {
        require(why.reason != ModuleConfig::Refusal::Reason::None);
        return 0;
    }
    for (auto it = registers->cbegin(); it != registers->cend(); ++it) {
        require(!ModuleConfig::label(it.key()).isEmpty());
        require(!ModuleConfig::valueText(it.key(), it.value()).isEmpty());
    }
    const QByteArray written = ModuleConfig::toText(*registers);
    const QJsonDocument again = QJsonDocument::fromJson(written);
    require(again.isObject());
    const auto reread = ModuleConfig::fromJson(again.object(), nullptr);
    require(reread.has_value());
    require(*reread == *registers);
    return 0;
}
