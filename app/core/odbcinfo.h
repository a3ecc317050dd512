#pragma once
#include <QStringList>

// What unixODBC has configured on this machine, for the connection-string builder.

// Installed drivers (sections of odbcinst.ini).
QStringList OdbcDriverNames();
// Configured data source names: the system's odbc.ini, then the user's ~/.odbc.ini.
QStringList OdbcDataSourceNames();
