// Test main: every test runs with a QApplication (offscreen unless a display is
// set) and with per-user data and settings folders of its own, so that no test
// reads or writes the real user's schemes or host settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A child process started by a test inherits ZZ_TEST_HOME and keeps the
    // folders its parent chose for it.
    QTemporaryDir home; // removed when the run ends
    if (qEnvironmentVariableIsEmpty("ZZ_TEST_HOME") && home.isValid()) {
        qputenv("ZZ_TEST_HOME", home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit());
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
