/*
 * Starts the console in a fixed order: command line, language, then the objects Module1::Program
 * works with, and last the event loop, whose exit code becomes the program's. A bad --lang value
 * ends the run before the language is applied or the ports folder is worked out.
 */
#include "frmmain.h"
#include "language.h"
#include "modopenfile.h"
#include "module1.h"
#include "portdirectory.h"
#include "prompter.h"
#include "qtportlayer.h"
#include "timebase.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKOR_VERSION));
    // Settings and the ports folder are keyed by the executable's base name.
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Configuration and test console for Velkor temperature transmitters."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption lang(
        QStringLiteral("lang"),
        QStringLiteral("Language of the window for this run: zh (Chinese, the default) or en "
                       "(English). Without it, the language last chosen in the window's "
                       "context menu."),
        QStringLiteral("en|zh"));
    parser.addOption(lang);
    // Does not return for --help, --version or an unknown option: Qt prints its text and exits the
    // process.
    parser.process(app);
    // Only the operator's choice sets the language, never the system locale.
    Language::Id language = Language::stored(name);
    // With "--lang fr", fromCode gives no value and the run ends with 2; without --lang the stored
    // language stands.
    if (parser.isSet(lang)) {
        const auto chosen = Language::fromCode(parser.value(lang));
        if (!chosen) {
            fprintf(stderr, "velkor-console: --lang takes en or zh, not '%s'\n",
                    qPrintable(parser.value(lang)));
            return 2;
        }
        language = *chosen;
    }
    // Comes before program.Main() because frmSplash looks up its translated version text just
    // once, in its constructor.
    Language::apply(language);

    // These locals are destroyed in reverse order, so program goes first and directory outlives
    // sio.
    PortDirectory directory(PortDirectory::portsFolderFor(name));
    QtPortLayer sio(directory);
    SystemTimeBase time;
    DialogPrompter prompter;
    DesktopShell shell;
    Module1::Program program({sio, time, prompter, name, &directory, {}}, shell);
    program.Main();
    return app.exec();
}
