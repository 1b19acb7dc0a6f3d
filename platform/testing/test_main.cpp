// Entry point of every test executable: a pinned locale and regional
// settings, a private registry folder, and a Qt application object.

#include "platform/regional_settings.h"

#include <QLocale>
#include <QTemporaryDir>
#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>

#ifdef QUELVO_GUI_TESTS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "C.UTF-8");
#ifdef QUELVO_GUI_TESTS
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QTemporaryDir registry;
    if (!qEnvironmentVariableIsSet("QUELVO_REGISTRY"))
        qputenv("QUELVO_REGISTRY", registry.path().toLocal8Bit());

    TestApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    platform::SetRegional(platform::RegionalSettings{});

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
