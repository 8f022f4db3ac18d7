// The console's language: the Chinese source texts, or English from the
// translation built into the program. Only the operator chooses it (the
// window's menu, --lang, or the stored choice); the system locale does not.
#pragma once

#include <QString>

#include <optional>

namespace Language {

enum class Id { Chinese, English };

// "zh" or "en".
QString code(Id id);
// The language named by "zh" or "en" (any case), or none.
std::optional<Id> fromCode(const QString& code);

// The stored choice, [Config] Language of the settings store named
// settingsName; Chinese when it is absent or not a language code.
Id stored(const QString& settingsName);
void store(const QString& settingsName, Id id);

// Installs the English translation, or for Chinese Qt's own Chinese texts
// (standard buttons, file dialogs, context menus). Qt then sends every
// widget a LanguageChange event; the windows set their texts again. Needs a
// QCoreApplication; the program applies its language once at start.
void apply(Id id);
Id current();

} // namespace Language
