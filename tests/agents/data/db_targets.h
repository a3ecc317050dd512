#pragma once
#include "core/datasources.h"
#include "test_support.h"

#include <QString>
#include <gtest/gtest.h>
#include <string>

// The databases the data agents are tested against: SQLite always, PostgreSQL and MariaDB
// when the test script started them (it sets <prefix>HOST, PORT, USER, PASSWORD and DB).
struct DbTarget {
    const char* name;
    const char* envPrefix; // nullptr: SQLite in the test's home
    const char* protocol;
};

inline constexpr DbTarget SqliteTarget{"SQLite", nullptr, "SQLite"};
inline constexpr DbTarget PostgresTarget{"PostgreSQL", "CORVANE_TEST_PG_", "PostgreSQL"};
inline constexpr DbTarget MariaDbTarget{"MariaDB", "CORVANE_TEST_MYSQL_", "MySQL"};
inline constexpr DbTarget AllDbTargets[] = {SqliteTarget, PostgresTarget, MariaDbTarget};

// Fills s as the data source `name` on the target, SQLite's file at sqlitePath. False, with
// the reason to skip, when the target's server was not started.
inline bool TargetDataSource(const DbTarget& t, const QString& name, const QString& sqlitePath, DataSource& s,
                             std::string& skip) {
    s.name = name;
    s.protocol = t.protocol;
    if (!t.envPrefix) {
        s.database = sqlitePath;
        return true;
    }
    auto env = [&](const char* key) { return testsupport::Env((QString(t.envPrefix) + key).toUtf8().constData()); };
    if (env("PORT").isEmpty()) {
        skip = std::string(t.envPrefix) + "PORT is not set (the test script starts the server)";
        return false;
    }
    s.host = env("HOST");
    s.port = env("PORT").toInt();
    s.user = env("USER");
    s.password = env("PASSWORD");
    s.database = env("DB");
    return true;
}

inline std::string DbTargetName(const ::testing::TestParamInfo<DbTarget>& info) { return info.param.name; }
