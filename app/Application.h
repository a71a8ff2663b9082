// The application object: a QApplication whose event dispatch hands exceptions
// that reach the main loop to the main object's report instead of ending the process.
#pragma once

#include <QApplication>

class TAirlumeApplication : public QApplication {
public:
    TAirlumeApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
