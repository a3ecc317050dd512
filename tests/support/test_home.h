#pragma once
#include "platform/home.h"

#include <QTemporaryDir>

namespace testsupport {

// A fresh temporary folder as the program home for the life of a test; the home before it
// comes back at the end.
class TestHome : public QTemporaryDir {
public:
    TestHome() : previous_(HomeDir()) { SetHomeDir(path()); }
    ~TestHome() { SetHomeDir(previous_); }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

private:
    QString previous_;
};

} // namespace testsupport
