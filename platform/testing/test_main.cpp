// Entry point of every test executable: a pinned locale, time zone and
// regional settings, the offscreen platform, the install folder of this build,
// a private registry folder, and a Qt application object. Everything a test
// needs is set here, so a plain `ctest` in any build folder runs like CI.

#include "platform/regional_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#ifdef QUELVO_GUI_TESTS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// Test executables live in <build>/tests, the programs and run-time libraries
// in <build>/bin. Found from the executable, so a moved or copied build
// folder still works; the configured folder is the fallback.
QByteArray BuildBinFolder() {
    const QFileInfo exe(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    const QDir bin(exe.absolutePath() + QStringLiteral("/../bin"));
    if (bin.exists())
        return QDir::cleanPath(bin.absolutePath()).toLocal8Bit();
    return QByteArray(QUELVO_TEST_BIN_DIR);
}

} // namespace

int main(int argc, char** argv) {
    // Pinned for every test and for the child processes the tests start.
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("TZ", "UTC", 1);
    tzset();
    std::setlocale(LC_ALL, "C.UTF-8");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QUELVO_BIN_DIR"))
        qputenv("QUELVO_BIN_DIR", BuildBinFolder());
    QTemporaryDir registry;
    if (!qEnvironmentVariableIsSet("QUELVO_REGISTRY"))
        qputenv("QUELVO_REGISTRY", registry.path().toLocal8Bit());

    TestApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    platform::SetRegional(platform::RegionalSettings{});

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
