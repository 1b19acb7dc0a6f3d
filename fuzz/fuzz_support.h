#pragma once
// Shared by the fuzz targets: the input as text and as a file, and a private
// registry and temporary folder for the process.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzz_support {

inline QByteArray Bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The system's files are 8-bit text: every byte stands for one character.
inline QString Latin1(const std::uint8_t* data, std::size_t size) { return QString::fromLatin1(Bytes(data, size)); }

// Lines as the table readers get them (CR LF or LF).
inline QStringList Lines(const std::uint8_t* data, std::size_t size) {
    QString text = Latin1(data, size);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.split(QLatin1Char('\n'));
}

// A folder of this process for input files and the registry, removed when
// the process ends. It is in memory where the machine offers that: the
// targets replace files safely, and a disk makes every input wait for its
// syncs.
inline const QString& WorkFolder() {
    static const QString folder = [] {
        const QString base =
            QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        const QString path = base + QStringLiteral("/quelvo-fuzz-") + QString::number(getpid());
        QDir().mkpath(path);
        std::atexit([] { QDir(WorkFolder()).removeRecursively(); });
        qputenv("QUELVO_REGISTRY", (path + QStringLiteral("/registry")).toLocal8Bit());
        QDir().mkpath(path + QStringLiteral("/registry"));
        QFile::setPermissions(path + QStringLiteral("/registry"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }();
    return folder;
}

// The stand-ins of the outside components are built into the program folder
// beside fuzz/: the targets load them from there, as the programs do.
inline void UseStandIns() {
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    qputenv("QUELVO_BIN_DIR",
            QFileInfo(QFileInfo(exe).absolutePath() + QStringLiteral("/../bin")).absoluteFilePath().toLocal8Bit());
}

// A file's bytes, or "<missing>" when it cannot be read.
inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes the input into a file of the work folder and answers its path.
inline QString InputFile(const std::uint8_t* data, std::size_t size, const char* name = "input") {
    const QString path = WorkFolder() + QLatin1Char('/') + QString::fromLatin1(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(reinterpret_cast<const char*>(data), qint64(size));
        file.close();
    }
    return path;
}

} // namespace fuzz_support

// A property the parser promises broke: stop so the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            __builtin_trap();                                                                                          \
    } while (0)
