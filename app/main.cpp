// Entry of the desktop viewer: `orvik-viewer [FILE]` opens FILE at start.
#include <QApplication>

#include "app/mainwindow.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
