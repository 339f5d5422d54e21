#include "cp1252.h"
#include "ui_thread.h"
#include "userint.h"
#include "userint_testing.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace {

PopupSink g_sink = nullptr;

int ShowPopup(const char *title, const char *message) {
    if (g_sink) {
        g_sink(title, message);
        return 0;
    }
    const std::string utf8Title = Cp1252ToUtf8(title);
    const std::string utf8Message = Cp1252ToUtf8(message);
    if (!qApp) {
        // Nowhere to show it: the operator still gets the text.
        std::fprintf(stderr, "%s: %s\n", utf8Title.c_str(), utf8Message.c_str());
        return 0;
    }
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(utf8Title),
                    QString::fromStdString(utf8Message), QMessageBox::Ok);
    box.exec();
    return 0;
}

} // namespace

void SetPopupSink(PopupSink sink) {
    g_sink = sink;
}

int MessagePopup(const char *title, const char *message) {
    // Shown by the window's thread; a callback waits here until it is dismissed.
    return ui::OnWindowThread([=] { return ShowPopup(title, message); });
}
