#include "modulejig.h"

#include "modulecodes.h"
#include "moduleconfig.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStringList>

#include <utility>

namespace {

// Every ID a 16-bit register holds: a jig that has seen them all can avoid none.
constexpr qsizetype kIdCount = 0x10000;

// What velkor-cli dump reads off a module, straight from its registers.
RegisterMap configurationOf(ModuleEngine& module) {
    RegisterMap registers;
    for (const quint16 address : ModuleConfig::shownOrder()) {
        quint16 value = 0;
        // No temperature among them, so the time is of no account.
        module.readRegister(address, 0, value);
        registers[address] = value;
    }
    return registers;
}

// "9600 8N1", "19200 8E2", "4800 8O1.5".
QString lineText(const LineSettings& line) {
    return QStringLiteral("%1 8%2%3")
        .arg(line.rate)
        .arg(ModuleCodes::parityName(line.parityIndex).left(1).toUpper(),
             ModuleCodes::stopBitsName(line.stopIndex));
}

} // namespace

ModuleJig::ModuleJig(ModuleBus& bus, const ModuleSetup& setup, const JigOptions& options)
    : bus_(bus), setup_(setup), options_(options), nextSeed_(options.seed.value_or(0)) {
    setup_.station = kFactoryStation;
    setup_.line = kFactoryLine;
}

quint64 ModuleJig::drawSeed() {
    if (!options_.seed)
        return QRandomGenerator::system()->generate64();
    // The first module is the one a lone run with the same --seed gives.
    return nextSeed_++; // wraps round at the top, harmlessly
}

ModuleJig::Change ModuleJig::plug() {
    if (bus_.size() > 0)
        return {false,
                QStringLiteral("module %1 is on the jig already: SIGUSR2 takes it out first")
                    .arg(plugged_),
                {}};
    ModuleSetup setup = setup_;
    setup.locked = setup_.locked || options_.lockedPlugs.contains(plugged_ + 1);
    setup.seed = drawSeed();
    ModuleEngine module(setup);
    while (seenIds_.contains(module.randomId()) && seenIds_.size() < kIdCount) {
        setup.seed = drawSeed();
        module = ModuleEngine(setup);
    }
    ++plugged_;
    seenIds_ << module.randomId();
    Change change{true,
                  QStringLiteral("plugged in module %1: station %2, %3, random ID %4, seed %5%6")
                      .arg(plugged_)
                      .arg(module.station())
                      .arg(lineText(module.line()))
                      .arg(module.randomId())
                      .arg(module.seed())
                      .arg(setup.locked ? QStringLiteral(", locked") : QString()),
                  {}};
    bus_.plug(std::move(module));
    return change;
}

ModuleJig::Change ModuleJig::takeOut() {
    if (bus_.size() == 0)
        return {false, QStringLiteral("jig empty: no module to take out"), {}};
    ModuleEngine module = bus_.takeOut(0);
    // A restart drew it a new ID, which the next modules must not get either.
    seenIds_ << module.randomId();
    QByteArray dump =
        QJsonDocument(ModuleConfig::toJson(configurationOf(module))).toJson(QJsonDocument::Compact);
    dump += '\n';
    return {true, QStringLiteral("took out module %1").arg(plugged_), dump};
}

QString ModuleJig::describe() const {
    QString locked;
    if (setup_.locked) {
        locked = QStringLiteral(", every module locked");
    } else if (!options_.lockedPlugs.isEmpty()) {
        QStringList listed;
        for (const int number : options_.lockedPlugs)
            listed << QString::number(number);
        locked = QStringLiteral(", module%1 %2 locked")
                     .arg(listed.size() == 1 ? QString() : QStringLiteral("s"),
                          listed.join(QStringLiteral(", ")));
    }
    return QStringLiteral("Jig for one module at a time, each plugged in as from the factory: "
                          "station %1, %2 bit/s, %3 stop bit(s), parity %4, %5%6")
        .arg(kFactoryStation)
        .arg(kFactoryLine.rate)
        .arg(ModuleCodes::stopBitsName(kFactoryLine.stopIndex),
             ModuleCodes::parityName(kFactoryLine.parityIndex),
             options_.seed ? QStringLiteral("seeds from %1 on").arg(*options_.seed)
                           : QStringLiteral("seeds drawn at random"),
             locked);
}
