// Why a configuration file, a commissioning plan or a report is refused, in
// the window's language: "计划文件 plan.csv 第 4 行有误：站号 11 重复（第 2 行已有）".
// velkor-cli words the same refusals in English (cli/refusaltext.h).
#pragma once

#include "commissionplan.h"
#include "moduleconfig.h"

#include <QCoreApplication>
#include <QString>

class FileRefusal {
    Q_DECLARE_TR_FUNCTIONS(FileRefusal)

public:
    // What a configuration file gets wrong: "不是JSON (…)", "CH3 类型应为 PT100 或 PT1000".
    static QString reason(const ModuleConfig::Refusal& why);
    // What a plan or a report gets wrong, without its line.
    static QString reason(const Commission::Refusal& why);

    // The whole refusal of a plan or of a report (read, or appended to) at
    // path, with its line where it has one.
    enum class File { Plan, Report };
    static QString of(File file, const QString& path, const Commission::Refusal& why);
};
