// The yardstick for the window's first frame: the plainest Qt Widgets window of the same size, a
// main window with one line of text, started the same way.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.setCentralWidget(new QLabel(QStringLiteral("A bare Qt Widgets window")));
    window.resize(1180, 760);
    window.show();
    return application.exec();
}
