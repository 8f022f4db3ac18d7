#include "language.h"

#include "programsettings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTranslator>

namespace {

Language::Id currentId = Language::Id::Chinese;

// The one translator, a child of the application so it ends with it.
QTranslator* englishTranslator() {
    static QTranslator* translator = nullptr;
    if (!translator) {
        translator = new QTranslator(QCoreApplication::instance());
        // Compiled from console/i18n/velkor_en.ts at build time, embedded.
        if (!translator->load(QStringLiteral(":/i18n/velkor_en.qm")))
            qWarning("velkor: the English translation is missing from the program");
    }
    return translator;
}

} // namespace

namespace Language {

QString code(Id id) {
    return id == Id::English ? QStringLiteral("en") : QStringLiteral("zh");
}

std::optional<Id> fromCode(const QString& code) {
    const QString c = code.trimmed().toLower();
    if (c == QLatin1String("en"))
        return Id::English;
    if (c == QLatin1String("zh"))
        return Id::Chinese;
    return std::nullopt;
}

Id stored(const QString& settingsName) {
    ProgramSettings settings(settingsName); // beside ComPort and Baudrate
    return fromCode(settings.value(QStringLiteral("Config/Language")).toString())
        .value_or(Id::Chinese);
}

void store(const QString& settingsName, Id id) {
    ProgramSettings settings(settingsName); // beside ComPort and Baudrate
    settings.setValue(QStringLiteral("Config/Language"), code(id));
}

void apply(Id id) {
    if (id == currentId)
        return;
    currentId = id;
    if (id == Id::English)
        QCoreApplication::installTranslator(englishTranslator());
    else
        QCoreApplication::removeTranslator(englishTranslator());
    // QApplication posts LanguageChange to each window: deliver them now, so
    // that every window speaks the new language when this returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

Id current() {
    return currentId;
}

} // namespace Language
