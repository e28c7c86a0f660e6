// main() of the C++ tests that need Qt: a QGuiApplication (offscreen in ctest) around GoogleTest.
#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(ZarvoPlugin)

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests re-run the binary, which is safe with the toolkit's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
