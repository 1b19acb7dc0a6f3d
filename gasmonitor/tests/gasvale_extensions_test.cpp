#include "gasmonitor/gasvale_extensions.h"
#include "platform/testing/test_support.h"
#include "scripting/script_extension_classes.h"

#include <gtest/gtest.h>

namespace {

// Once the program has started, every class a wizard can link has the
// program's factory: a line left out of the registration shows here.
TEST(GasvaleExtensions, EveryClassHasItsFactory) {
    RegisterGasvaleExtensions();
    for (int i = 0; i < kScriptExtensionClassCount; ++i)
        EXPECT_TRUE(ScriptExtensionFactory(i)) << ScriptExtensionClasses[i].LinkName;
    testing_support::ResetProcessWide();
}

} // namespace
