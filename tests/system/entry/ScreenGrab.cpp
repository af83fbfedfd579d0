// Saves what the X display shows, the whole screen, as a PNG: the tests look at the real windows
// the way a person would.
//
//   entry_screen_grab FILE.png [WINDOW-ID]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.png [WINDOW-ID]\n", argv[0]);
        return 2;
    }
    QGuiApplication application(argc, argv);
    WId window = argc > 2 ? QByteArray(argv[2]).toULongLong(nullptr, 0) : 0;
    QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window);
    return picture.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
