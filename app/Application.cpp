#include "app/Application.h"

#include <exception>

#include "app/TfrmAirlume.h"

TAirlumeApplication::TAirlumeApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TAirlumeApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (frmAirlume)
            frmAirlume->HandleAppException(&e);
    } catch (...) {
        if (frmAirlume)
            frmAirlume->HandleAppException(nullptr);
    }
    return false;
}
