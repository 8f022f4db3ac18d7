/*
 * Turns setting names into PortLine values and back into text, both from the header's row tables,
 * whose order and codes are checked at compile time.
 */
#include "portline.h"

namespace {

// row() looks a value up by its position.
constexpr bool rowsInOrder() {
    // Swapping the last two rows of kStops, say, would make row(StopBits::Two) return the 1.5 row.
    for (size_t i = 0; i < PortLine::kParities.size(); ++i) {
        if (size_t(PortLine::kParities[i].parity) != i)
            return false;
    }
    for (size_t i = 0; i < PortLine::kStops.size(); ++i) {
        if (size_t(PortLine::kStops[i].stop) != i)
            return false;
    }
    return true;
}
static_assert(rowsInOrder());
// A data-bit code is the count less 5, as mode() and ofLayer() take it.
static_assert(Global::DataBitsCodes == std::array<qint16, 4>{0, 1, 2, 3});
// 8 data bits give 8 - 5 = 3; the stop and parity codes supply the other 24.
static_assert(PortLine{9600, 8, PortLine::Parity::Even, PortLine::StopBits::One}.mode() == 27);

// The member pointer picks which column to return, so one search serves both tables; " Even "
// finds "even", and an empty or unknown name gives nullopt.
template <typename Row, size_t N, typename Value>
std::optional<Value> named(const std::array<Row, N>& rows, Value Row::*value, const QString& name) {
    const QString wanted = name.trimmed();
    for (const Row& row : rows) {
        if (wanted.compare(QLatin1String(row.name.data(), qsizetype(row.name.size())),
                           Qt::CaseInsensitive) == 0)
            return row.*value;
    }
    return std::nullopt;
}

} // namespace

std::optional<PortLine::Parity> PortLine::parityNamed(const QString& name) {
    return named(kParities, &ParityRow::parity, name);
}

std::optional<PortLine::StopBits> PortLine::stopBitsNamed(const QString& name) {
    return named(kStops, &StopRow::stop, name);
}

// Keeps the order of Global::BaudNames, so an index into the list also fits that table.
QStringList PortLine::rateNames() {
    QStringList names;
    for (const std::string_view name : Global::BaudNames)
        names << QString::fromLatin1(name.data(), qsizetype(name.size()));
    return names;
}

QString PortLine::text() const {
    return QStringLiteral("%1 %2%3%4")
        .arg(rate)
        .arg(dataBits)
        .arg(QLatin1Char(row(parity).letter))
        .arg(name(stopBits));
}
