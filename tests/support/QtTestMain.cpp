#include <QApplication>
#include <gtest/gtest.h>

#include "webpanels/WebRendering.h"
#ifdef QV_TEST_APP_SCHEME
#include "webpanels/AppScheme.h"
#include "webpanels/WebEngineStart.h"
#endif

#ifdef QV_TEST_APP_SCHEME
namespace qv::test {
// What a test program sets before the web engine starts (its flags, say); a program that has
// something to set defines its own.
__attribute__((weak)) void beforeWebEngine() {}
}  // namespace qv::test
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
#ifdef QV_TEST_APP_SCHEME
    qv::webpanels::registerAppScheme();  // before the application, as the program does
#endif
    qv::webpanels::prepareWebRendering();  // as the program draws
    QApplication app(argc, argv);
#ifdef QV_TEST_APP_SCHEME
    qv::test::beforeWebEngine();
    qv::webpanels::startWebEngine();  // as the program does, before its threads
#endif
    return RUN_ALL_TESTS();
}
