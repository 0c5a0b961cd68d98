// oxtavel, the desktop program. With a file named on the command line it
// expands that file, with its progress window and message boxes, and ends.
#include <QApplication>

#include "gui/expand_app.h"

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Oxtavel"));
    QApplication::setOrganizationName(QStringLiteral("Halvenrook"));
    QApplication::setQuitOnLastWindowClosed(true);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    oxt::gui::CExpandApp app(arguments);
    if (app.InitInstance()) QApplication::exec();
    return app.ExitInstance();
}
