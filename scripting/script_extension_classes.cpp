/*
 * Keeps a process-wide, mutex-guarded table of extension factories, with one entry per row of
 * ScriptExtensionClasses. Registration matches the trimmed link name against the rows, ignoring
 * case, and stores the factory at that row's index. Lookups copy the factory out under the lock.
 * The extension list is read separately from the scripting ini file.
 */
#include "scripting/script_extension_classes.h"

#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/process_wide.h"

#include <QFileInfo>
#include <array>
#include <mutex>

namespace {

struct TFactoryTable {
    std::mutex Mutex;
    std::array<TScriptExtensionFactory, kScriptExtensionClassCount> Factories;
};

platform::ProcessWide<TFactoryTable>& TableSlot() {
    static platform::ProcessWide<TFactoryTable> slot([] { return std::make_unique<TFactoryTable>(); });
    return slot;
}

TFactoryTable& Table() { return TableSlot().Ref(); }

} // namespace

bool RegisterScriptExtensionFactory(const QString& linkName, TScriptExtensionFactory factory) {
    for (int i = 0; i < kScriptExtensionClassCount; ++i) {
        // After trimming, " he3script " matches row 7 ("He3Script"). The first row that matches
        // takes the factory.
        if (linkName.trimmed().compare(QLatin1String(ScriptExtensionClasses[i].LinkName), Qt::CaseInsensitive) == 0) {
            // The lock covers only the table write; the names compared above are constant.
            std::lock_guard lock(Table().Mutex);
            Table().Factories[size_t(i)] = std::move(factory);
            return true;
        }
    }
    return false;
}

void RegisterScriptExtension(const QString& linkName, TScriptExtensionFactory factory) {
    if (!RegisterScriptExtensionFactory(linkName, std::move(factory)))
        throw Exception(
            QStringLiteral("The script extension \"%1\" cannot be registered: no extension class has that link name")
                .arg(linkName));
}

void ResetScriptExtensionFactories() { TableSlot().Reset(); }

TScriptExtensionFactory ScriptExtensionFactory(int index) {
    if (index < 0 || index >= kScriptExtensionClassCount)
        return nullptr;
    std::lock_guard lock(Table().Mutex);
    // Returned by copy, so the caller runs the factory after the lock is released, and a later
    // registration does not change the copy.
    return Table().Factories[size_t(index)];
}

QString ReadScriptExtensionList() {
    const QString name = QStringLiteral("ZVScripting.ini");
    const QFileInfo info(name);
    // Checking first lets a missing or unreadable file answer empty without opening the ini
    // reader.
    if (!info.isFile() || !info.isReadable())
        return QString();
    return platform::TIniFile(name).ReadString(QStringLiteral("Command Line Arguments"), QStringLiteral("Extensions"),
                                               QString());
}
