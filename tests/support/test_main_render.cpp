#include <QGuiApplication>
#include <QLocale>
#include <gtest/gtest.h>

// For tests that render reports: fonts and the PDF writer need a QGuiApplication, which
// runs on the offscreen platform so no display is needed.
int main(int argc, char** argv) {
    qputenv("LANG", "C.UTF-8");
    qputenv("TZ", "UTC");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
