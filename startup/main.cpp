#include "frmmain.h"
#include "modopenfile.h"
#include "module1.h"
#include "portdirectory.h"
#include "prompter.h"
#include "qtportlayer.h"
#include "timebase.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Settings and the ports folder are keyed by the executable's base name.
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();

    PortDirectory directory(PortDirectory::portsFolderFor(name));
    QtPortLayer sio(directory);
    SystemTimeBase time;
    DialogPrompter prompter;
    DesktopShell shell;
    Module1::Program program({sio, time, prompter, name, &directory, {}}, shell);
    program.Main();
    return app.exec();
}
