#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Velkor 调试软件"));
    window.setFixedSize(691, 693);
    window.show();
    return app.exec();
}
