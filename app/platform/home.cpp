/*
 * Resolves the home folder from the command line, the environment or a default, and keeps the
 * chosen one behind a mutex for HomeDir and HomePath.
 */
#include "platform/home.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>

namespace {
QMutex homeMutex;
QString homeDir;
} // namespace

QString ResolveHomeDir(const QString& commandLineHome) {
    QString dir = commandLineHome;
    if (dir.isEmpty()) dir = qEnvironmentVariable("CORVANE_HOME");
    if (dir.isEmpty()) {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (data.isEmpty()) data = QDir::homePath() + "/.local/share";
        dir = data + "/corvane";
    }
    return QDir(dir).absolutePath();
}

QString HomeDir() {
    QMutexLocker lock(&homeMutex);
    return homeDir;
}

void SetHomeDir(const QString& dir) {
    QMutexLocker lock(&homeMutex);
    homeDir = QDir(dir).absolutePath();
    // The trailing slash lets HomePath join a bare file name by plain concatenation.
    if (!homeDir.endsWith('/')) homeDir += '/';
}

QString HomePath(const QString& fileName) { return HomeDir() + fileName; }
