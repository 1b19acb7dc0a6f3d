#pragma once
// The private MariaDB server of the test run (db/test_server.sh): each ctest
// run starts one of its own in <runs folder>/run-<ctest pid>, and a test
// finds it through its parent, the ctest process. A test started by hand
// names the option file in QUELVO_TEST_MARIADB_CNF instead.

#include "platform/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <unistd.h>

namespace testing_support {

// The option file of the run's server; without a server the tests fail.
inline QString MariaDbClientOptionFile() {
    QString path = QString::fromLocal8Bit(qgetenv("QUELVO_TEST_MARIADB_CNF"));
    const QString runs = QString::fromLocal8Bit(qgetenv("QUELVO_TEST_MARIADB_RUNS"));
    if (path.isEmpty() && !runs.isEmpty())
        path = QDir(runs).filePath(QStringLiteral("run-%1/client.cnf").arg(qint64(getppid())));
    if (path.isEmpty() || !QFile::exists(path))
        throw Exception(
            QStringLiteral("The MariaDB test server of this run is not running (no option file %1)").arg(path));
    return path;
}

// Serial numbers unique to one test process, so tests sharing the run's
// server do not mix (no LIKE wildcards in them).
inline QString Unique(const QString& stem) {
    static int counter = 0;
    return stem + QStringLiteral("-%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

} // namespace testing_support
