// libFuzzer target: the commissioning plan and report readers on arbitrary
// text, as a technician's spreadsheet may save it. Besides memory errors and
// undefined behaviour it checks that a refusal gives its reason, that an
// accepted plan holds only stations 1 to 247, each once, and that a report
// row written for each of its rows, whatever its tag, reads back as done.
#include "commissionplan.h"
#include "fuzzcheck.h"
#include "moduleregisters.h"

#include <QSet>

#include <cstdint>

using namespace ModuleRegisters;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));

    const Commission::ReportRead report = Commission::parseReport(text);
    require(!report.refusal.refused() || report.done.isEmpty());
    for (const quint8 station : report.done)
        require(station >= kMinStation && station <= kMaxStation);

    const Commission::PlanRead plan = Commission::parsePlan(text);
    if (plan.refusal.refused()) {
        require(plan.refusal.line >= 0);
        return 0;
    }
    require(!plan.rows.isEmpty());
    QSet<quint8> seen;
    QByteArray written = Commission::reportHeader();
    for (const Commission::PlanRow& row : plan.rows) {
        require(row.station >= kMinStation && row.station <= kMaxStation);
        require(!seen.contains(row.station));
        seen.insert(row.station);
        require(row.line > 0);
        require(Commission::wanted({}, row).value(kStationAddress) == row.station);
        Commission::ReportRow done;
        done.station = row.station;
        done.tag = row.tag;
        done.ok = true;
        written += Commission::reportLine(done);
    }
    const Commission::ReportRead back = Commission::parseReport(written);
    require(!back.refusal.refused());
    require(back.done == seen);
    return 0;
}
