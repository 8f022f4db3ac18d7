#include "language.h"

#include "programsettings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTranslator>

namespace {

Language::Id currentId = Language::Id::Chinese;
bool applied = false; // nothing installed yet: Qt's own texts are its English

// A translator embedded in the program, a child of the application so that
// it ends with it.
QTranslator* embeddedTranslator(const char* file) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/i18n/") + QLatin1String(file)))
        qWarning("velkor: the translation %s is missing from the program", file);
    return translator;
}

// Ours: compiled from console/i18n/velkor_en.ts at build time.
QTranslator* englishTranslator() {
    static QTranslator* translator = embeddedTranslator("velkor_en.qm");
    return translator;
}

// Qt's own texts in Chinese: the buttons of message boxes and dialogs
// (是/否, 关闭), the file dialogs, the context menus of the boxes and logs.
QTranslator* qtChineseTranslator() {
    static QTranslator* translator = embeddedTranslator("qtbase_zh_CN.qm");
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
    if (applied && id == currentId)
        return;
    applied = true;
    currentId = id;
    if (id == Id::English) {
        QCoreApplication::removeTranslator(qtChineseTranslator());
        QCoreApplication::installTranslator(englishTranslator());
    } else {
        QCoreApplication::removeTranslator(englishTranslator());
        QCoreApplication::installTranslator(qtChineseTranslator());
    }
    // QApplication posts LanguageChange to each window: deliver them now, so
    // that every window speaks the new language when this returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

Id current() {
    return currentId;
}

} // namespace Language
