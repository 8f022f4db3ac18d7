// velkor-cli's commands, in the order the help lists them. The parser, the
// help and the dispatcher take the names from here and nowhere else.
#pragma once

#include <QString>
#include <QStringList>

struct CliCommand {
    // Which command: the dispatcher runs each (commands.cpp).
    enum class Id {
        Ports,
        Read,
        Watch,
        Set,
        Restart,
        Dump,
        Apply,
        Diff,
        Calibrate,
        Scan,
        Serve,
        Commission
    };

    // Whether the dispatcher opens the port before run, or the command
    // opens what it needs itself (the scan tries many; ports and diff of
    // two files need none; calibrate asks first).
    enum class Port { Opened, Own };

    Id id;
    QString name;
    int minArgs = 0;
    int maxArgs = 0;
    // "dump [FILE]": told after "usage: velkor-cli " when the count of
    // arguments is wrong.
    QString usage;
    // The options (long names) that belong to this command; each is refused
    // with any command that does not list it.
    QStringList options;
    Port port = Port::Opened;
    // The command's entry under COMMANDS in the help, each line indented.
    QString help;
};

const QList<CliCommand>& cliCommands();
// The command of that name, or nullptr.
const CliCommand* findCliCommand(const QString& name);
