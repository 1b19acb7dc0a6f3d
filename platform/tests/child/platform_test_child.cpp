// Helper process for the platform tests: a small command-line tool whose
// commands act on the platform units from a separate process.
//
//   platform_test_child reg-write <HKLM|HKCU> <key> <prefix> <count>
//       writes the integer values <prefix>0 .. <prefix><count-1> (value i)
//       one write at a time into <key> of the hive.
//   platform_test_child reg-rewrite <HKLM|HKCU> <key>
//       rewrites the binary value "Time" (8 bytes: write number i as a
//       double) and the integer "State" (100 + i % 2) of <key> for i = 1, 2,
//       ... until killed, printing i after every hundredth write.
//   platform_test_child await-signal
//       prints "ready", runs an event loop until SIGTERM, SIGINT or SIGHUP arrives,
//       then prints "closing <signal>" and ends with exit code 3.
//   platform_test_child append <file> <tag> <count> [<size limit>]
//       prints "ready", waits for a line on standard input, then appends the
//       records "<tag> <i> xxx...x" (i = 0 .. count-1), each with its own
//       AppendRecord; with a size limit through one RecordAppender instead,
//       on a disk that is full for this process once the file reaches the
//       limit. Prints the number of records written.
//   platform_test_child replace-held <file> <content>
//       starts replacing the file with the content, prints "writing" with
//       the new content in its temporary file and waits for a line on
//       standard input: "commit" finishes the replace.

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/registry.h"

#include "platform/termination_signal.h"
#include "platform/testing/file_size_limit.h"

#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

int RegWrite(int argc, char** argv) {
    if (argc != 6)
        return 2;
    const QString hiveName = QString::fromLocal8Bit(argv[2]);
    platform::RegHive hive;
    if (hiveName == QLatin1String("HKLM"))
        hive = platform::RegHive::LocalMachine;
    else if (hiveName == QLatin1String("HKCU"))
        hive = platform::RegHive::CurrentUser;
    else
        return 2;
    const QString key = QString::fromLocal8Bit(argv[3]);
    const QString prefix = QString::fromLocal8Bit(argv[4]);
    bool ok = false;
    const int count = QString::fromLocal8Bit(argv[5]).toInt(&ok);
    if (!ok || count < 0)
        return 2;
    platform::RegistryStore store(hive);
    for (int i = 0; i < count; ++i) {
        platform::RegValue value;
        value.Type = platform::RegValueType::Integer;
        value.Integer = i;
        store.WriteValue(key, prefix + QString::number(i), value);
    }
    return 0;
}

int RegRewrite(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[2], "HKLM") != 0)
        return 2;
    const QString key = QString::fromLocal8Bit(argv[3]);
    platform::RegistryStore store(platform::RegHive::LocalMachine);
    for (qint64 i = 1;; ++i) {
        platform::RegValue time;
        time.Type = platform::RegValueType::Binary;
        const double stamp = double(i);
        time.Binary = QByteArray(reinterpret_cast<const char*>(&stamp), sizeof stamp);
        platform::RegValue state;
        state.Type = platform::RegValueType::Integer;
        state.Integer = 100 + int(i % 2);
        store.RewriteValues(key, {{QStringLiteral("Time"), time}, {QStringLiteral("State"), state}});
        if (i % 100 == 0) {
            std::printf("%lld\n", static_cast<long long>(i));
            std::fflush(stdout);
        }
    }
}

int AwaitSignal(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    platform::OnTerminationSignal([](int signal) {
        std::printf("closing %d\n", signal);
        std::fflush(stdout);
        QCoreApplication::exit(3);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

int Append(int argc, char** argv) {
    if (argc != 5 && argc != 6)
        return 2;
    const QString file = QString::fromLocal8Bit(argv[2]);
    const QByteArray tag = argv[3];
    const int count = std::atoi(argv[4]);
    std::optional<testing_support::ScopedFileSizeLimit> full;
    if (argc == 6)
        full.emplace(rlim_t(std::atoll(argv[5])));
    platform::RecordAppender appender(file);
    std::printf("ready\n");
    std::fflush(stdout);
    char go[16];
    if (!std::fgets(go, sizeof go, stdin))
        return 2;
    int written = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray record = tag + ' ' + QByteArray::number(i) + ' ' + QByteArray(100, 'x') + "\r\n";
        const platform::WriteResult result = full ? appender.Append(record) : platform::AppendRecord(file, record);
        written += result.Failed() ? 0 : 1;
    }
    if (appender.Close().Failed())
        return 1;
    std::printf("%d\n", written);
    return 0;
}

int ReplaceHeld(int argc, char** argv) {
    if (argc != 4)
        return 2;
    platform::AtomicFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.Open() || !file.Write(argv[3]))
        return 1;
    std::printf("writing\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin) || std::strcmp(line, "commit\n") != 0)
        return 2;
    return file.Commit() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    try {
        if (std::strcmp(argv[1], "reg-write") == 0)
            return RegWrite(argc, argv);
        if (std::strcmp(argv[1], "reg-rewrite") == 0)
            return RegRewrite(argc, argv);
        if (std::strcmp(argv[1], "await-signal") == 0)
            return AwaitSignal(argc, argv);
        if (std::strcmp(argv[1], "append") == 0)
            return Append(argc, argv);
        if (std::strcmp(argv[1], "replace-held") == 0)
            return ReplaceHeld(argc, argv);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", e.ClassName().toLocal8Bit().constData(), e.what());
        return 1;
    }
    return 2;
}
