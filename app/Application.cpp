/*
 * Passes exceptions thrown during event dispatch to the main object while one exists, and reports
 * the event as not handled. A flag raised around exec() lets MainLoopRunning() answer for
 * RequestApplicationTerminate.
 */
#include "app/Application.h"

#include <exception>

#include "app/TfrmAirlume.h"

namespace {

bool g_mainLoopRunning = false;  // UI thread only

} // namespace

TAirlumeApplication::TAirlumeApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TAirlumeApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (frmAirlume)
            frmAirlume->HandleAppException(&e);
    } catch (...) {
        // A null argument marks an exception that is not derived from std::exception.
        if (frmAirlume)
            frmAirlume->HandleAppException(nullptr);
    }
    return false;
}

int TAirlumeApplication::Run()
{
    g_mainLoopRunning = true;
    const int code = exec();
    g_mainLoopRunning = false;
    return code;
}

bool TAirlumeApplication::MainLoopRunning()
{
    return g_mainLoopRunning;
}
