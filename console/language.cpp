#include "language.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSettings>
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

QSettings settingsOf(const QString& settingsName) {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, settingsName, settingsName);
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
    QSettings settings = settingsOf(settingsName);
    return fromCode(settings.value(QStringLiteral("Config/Language")).toString())
        .value_or(Id::Chinese);
}

void store(const QString& settingsName, Id id) {
    QSettings settings = settingsOf(settingsName);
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
