/*
 * Maps the system's Windows library names and paths to Linux forms, and opens a library with
 * dlopen only after checking the file its path really leads to. Load resolves links with realpath,
 * requires a regular file, and asks UnsafeFileReason about the folder first, then the file; the
 * first reason found refuses the load. The object owns the handle and closes it on Unload, on a
 * new Load and on destruction.
 */
#include "platform/dynamic_library.h"

#include "platform/errors.h"
#include "platform/file_safety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString MapLibraryName(const QString& windowsName) {
    static const struct {
        const char* windows;
        const char* native;
    } kNames[] = {
        {"turbex.dll", "libturbex.so"},
        {"kyrocomm.dll", "libkyrocomm.so"},
        {"nodara.dll", "libnodara.so"},
        {"gpib-32.dll", "libgpib32.so"},
    };
    const QString lower = windowsName.toLower();
    for (const auto& entry : kNames)
        if (lower == QLatin1String(entry.windows))
            return QString::fromLatin1(entry.native);
    // Names outside the table, traced: "Foo-Bar.DLL" lowers to "foo-bar.dll", becomes
    // "foo-bar.so", loses its '-' and returns "libfoobar.so".
    QString name = lower;
    if (name.endsWith(QLatin1String(".dll"))) {
        name.chop(4);
        name += QStringLiteral(".so");
    }
    name.remove(QLatin1Char('-'));
    return QStringLiteral("lib") + name;
}

QString InstallFolder() {
    const QString env = qEnvironmentVariable("QUELVO_BIN_DIR");
    if (!env.isEmpty())
        return env;
    // /proc/self/exe links to the running binary, so its target's folder is the executable's
    // folder.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

QString NativePath(const QString& path) {
    QString out = path;
    out.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return out;
}

QString JoinPath(const QString& folder, const QString& name) {
    if (folder.isEmpty())
        return name;
    qsizetype end = folder.size();
    // The end > 1 bound keeps a folder of "/" from trimming to nothing; "a//" becomes "a".
    while (end > 1 && folder.at(end - 1) == QLatin1Char('/'))
        --end;
    QString base = folder.left(end);
    qsizetype start = 0;
    while (start < name.size() && name.at(start) == QLatin1Char('/'))
        ++start;
    if (base.endsWith(QLatin1Char('/'))) // the folder is "/"
        return base + name.mid(start);
    return base + QLatin1Char('/') + name.mid(start);
}

DynamicLibrary::~DynamicLibrary() { Unload(); }

bool DynamicLibrary::Load(const QString& absolutePath) {
    // Any earlier handle is closed first, so a failed Load leaves the object unloaded, holding the
    // new path and its error text.
    Unload();
    m_error.clear();
    m_path = absolutePath;
    if (absolutePath.isEmpty() || !absolutePath.startsWith(QLatin1Char('/'))) {
        m_error = QStringLiteral("Library %1 refused: only an absolute path is loaded").arg(absolutePath);
        return false;
    }
    const QByteArray encoded = QFile::encodeName(absolutePath);
    char resolved[PATH_MAX];
    // realpath follows every link, so the checks below judge the file dlopen will open, not the
    // link that names it.
    if (!::realpath(encoded.constData(), resolved)) {
        m_error = errno == ENOENT ? QStringLiteral("Library %1 not found").arg(absolutePath)
                                  : QStringLiteral("Library %1 cannot be opened: %2")
                                        .arg(absolutePath, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Check the file the path really leads to, and its folder.
    const QByteArray real(resolved);
    struct stat st {};
    if (::stat(real.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = QStringLiteral("Library %1 not found").arg(absolutePath);
        return false;
    }
    const qsizetype slash = real.lastIndexOf('/');
    // For "/x.so" the slash sits at index 0, so the folder checked is "/".
    const QByteArray folder = slash > 0 ? real.left(slash) : QByteArray("/");
    QString reason = UnsafeFileReason(QFile::decodeName(folder), true);
    if (reason.isEmpty())
        reason = UnsafeFileReason(QFile::decodeName(real), false);
    if (!reason.isEmpty()) {
        m_error = QStringLiteral("Library %1 refused: %2").arg(absolutePath, reason);
        return false;
    }
    ::dlerror();
    // RTLD_NOW binds every symbol at load, so a missing dependency fails here and not at a later
    // call.
    m_handle = ::dlopen(real.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* err = ::dlerror();
        m_error = QStringLiteral("Library %1 cannot be loaded: %2")
                      .arg(absolutePath, err ? QString::fromLocal8Bit(err) : QStringLiteral("unknown error"));
        return false;
    }
    return true;
}

void DynamicLibrary::Unload() {
    if (m_handle) {
        ::dlclose(m_handle);
        m_handle = nullptr;
    }
}

void* DynamicLibrary::Symbol(const char* name) {
    if (!m_handle) {
        m_error = QStringLiteral("Entry point %1 not found in %2: the library is not loaded")
                      .arg(QString::fromLatin1(name), m_path);
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    if (!address) {
        m_error = QStringLiteral("Entry point %1 not found in %2").arg(QString::fromLatin1(name), m_path);
        return nullptr;
    }
    return address;
}

void* DynamicLibrary::RequireSymbol(const char* name) {
    void* address = Symbol(name);
    // The thrown text is the one Symbol just set, the not-loaded case included.
    if (!address)
        throw ELibraryError(m_error);
    return address;
}

} // namespace platform
