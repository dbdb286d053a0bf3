#include "main/main_window.h"

#include <QLabel>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Vantorq Toolkit"));
    resize(1280, 800);
    auto* placeholder = new QLabel(QStringLiteral("No miners yet"), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}
