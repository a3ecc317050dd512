/*
 * Runs the gtest suite under a QCoreApplication, with the C locale and UTC fixed so results do not
 * depend on the machine.
 */
#include <QCoreApplication>
#include <QLocale>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("LANG", "C.UTF-8");
    qputenv("TZ", "UTC");
    QLocale::setDefault(QLocale::c());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
