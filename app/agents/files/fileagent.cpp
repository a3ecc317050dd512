/*
 * Puts double quotes around text without escaping any quotes already inside it.
 */
#include "agents/files/fileagent.h"

QString Quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}
