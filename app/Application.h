// The application object: a QApplication whose event dispatch hands exceptions
// that reach the main loop to the main object's report instead of ending the process.
#pragma once

#include <QApplication>

class TAirlumeApplication : public QApplication {
public:
    TAirlumeApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The main loop, until the application is asked to terminate.
    int Run();
    // Whether the main loop runs: only then is there a loop for the end to leave.
    static bool MainLoopRunning();
};
