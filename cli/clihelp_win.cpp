// The Windows side of the help: COM names, the ports file, %LOCALAPPDATA%
// and the console's own interrupt keys (clihelp.cpp has Linux's).
#include "clioptions.h"

CliHelpWords cliHelpWords() {
    return {
        QStringLiteral("port n is Windows' own COMn,\n"
                       "    and the ports file %APPDATA%\\velkor-console\\ports.ini gives numbers\n"
                       "    to device servers and other devices (COM20=tcp://HOST:PORT)."),
        QStringLiteral("The COM ports Windows has and those the ports file names, with their\n"
                       "        devices and descriptions; with -v also the COM names Windows\n"
                       "        lists with no device behind them."),
        QStringLiteral("%LOCALAPPDATA%\\velkor-console\\calibration.jsonl"),
        QStringLiteral("interrupted (Ctrl-C, Ctrl-Break, or the console window closed)\n"
                       "         while changing the module"),
        QStringLiteral("COM3"),
        QStringLiteral("Linux only for now: on Windows serve says so and exits 2."),
    };
}
