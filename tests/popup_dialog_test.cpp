// The one test with the real dialog: it is found on screen, read and closed.
#include "errors/ZEB_errorV3.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(PopupDialog, ShowsTheMessageConvertedFromWindows1252) {
    int argc = 1;
    char name[] = "errors_test";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QString title, text;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    closer.start(10);
    ZEB_Fehlerpopup(-100002);
    EXPECT_EQ(title.toStdString(), "Fehler #100002");
    EXPECT_EQ(text.toStdString(), "Fehler beim öffnen der seriellen Schnittstelle");
}

} // namespace
