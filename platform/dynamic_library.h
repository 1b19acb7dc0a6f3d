#pragma once
// Loading of outside libraries by absolute path only. The Windows file names
// the system uses map to Linux ones here and nowhere else.

#include <QString>

namespace platform {

// "Turbex.dll" -> "libturbex.so", "kyrocomm.dll" -> "libkyrocomm.so",
// "Nodara.dll" -> "libnodara.so", "GPIB-32.DLL" -> "libgpib32.so";
// comparison without regard to case; unknown names: lower case, "lib" prefix,
// ".dll" replaced by ".so", '-' dropped.
QString MapLibraryName(const QString& windowsName);

// The install folder of the programs: $QUELVO_BIN_DIR if set, else the folder
// of the running executable.
QString InstallFolder();

// Turns a Windows-style path ("C:\\Quelvo\\Wizards\\a.wsc", "Wizards\\x") into
// a Linux one: backslashes become '/', nothing else changes.
QString NativePath(const QString& path);
// Joins a folder and a file name with exactly one '/'.
QString JoinPath(const QString& folder, const QString& name);

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // dlopen(RTLD_NOW | RTLD_LOCAL) of an absolute path. False (with ErrorText())
    // when the path is relative, the file is missing, the folder or the file is
    // writable by other users, or the loader fails.
    bool Load(const QString& absolutePath);
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }
    const QString& Path() const { return m_path; }
    const QString& ErrorText() const { return m_error; }

    // nullptr when missing (sets ErrorText()).
    void* Symbol(const char* name);
    // Raises ELibraryError "Entry point <name> not found in <path>".
    void* RequireSymbol(const char* name);

    template <typename Fn>
    Fn Resolve(const char* name) {
        return reinterpret_cast<Fn>(Symbol(name));
    }
    template <typename Fn>
    Fn Require(const char* name) {
        return reinterpret_cast<Fn>(RequireSymbol(name));
    }

private:
    void* m_handle = nullptr;
    QString m_path;
    QString m_error;
};

} // namespace platform
