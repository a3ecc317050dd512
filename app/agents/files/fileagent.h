#pragma once
#include <QString>

// The text in double quotes, for naming paths in messages.
QString Quoted(const QString& text);
