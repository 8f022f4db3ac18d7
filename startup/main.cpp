#include "frmmain.h"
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
    frmMain window({sio, time, prompter, name, &directory});
    window.show();
    return app.exec();
}
