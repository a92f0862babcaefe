// Entry of the desktop viewer: `orvik-viewer [FILE]` opens FILE at start.
#include <QApplication>
#include <QFileInfo>
#include <QTextStream>

#include "app/mainwindow.h"
#include "common/interrupt_cleanup.h"
#include "common/program_folder.h"

int main(int argc, char* argv[]) {
    recordProgramArgument(argc > 0 ? argv[0] : nullptr);
    // An export cut short by SIGTERM, SIGINT or SIGHUP leaves no staged file behind.
    installInterruptCleanup();
    QApplication app(argc, argv);
    // Qt has taken its own options (-style, -platform, ...) out of the list by now.
    const QStringList args = QApplication::arguments();
    if (args.size() > 2) {
        QTextStream(stderr) << "usage: orvik-viewer [FILE]\n";
        return 2;
    }

    MainWindow window;
    window.show();
    if (args.size() == 2) window.openRecording(QFileInfo(args.at(1)).absoluteFilePath());
    return app.exec();
}
