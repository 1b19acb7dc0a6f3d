#include "scripting/script_extension_classes.h"

#include "platform/ini_file.h"

#include <QFileInfo>
#include <array>
#include <mutex>

namespace {

struct TFactoryTable {
    std::mutex Mutex;
    std::array<TScriptExtensionFactory, kMaxScriptExtensions> Factories;
};

TFactoryTable& Table() {
    static TFactoryTable table;
    return table;
}

} // namespace

bool RegisterScriptExtensionFactory(const QString& linkName, TScriptExtensionFactory factory) {
    for (int i = 0; i < kMaxScriptExtensions; ++i) {
        if (linkName.trimmed().compare(QLatin1String(ScriptExtensionClasses[i].LinkName), Qt::CaseInsensitive) == 0) {
            std::lock_guard lock(Table().Mutex);
            Table().Factories[size_t(i)] = std::move(factory);
            return true;
        }
    }
    return false;
}

void ClearScriptExtensionFactories() {
    std::lock_guard lock(Table().Mutex);
    for (auto& f : Table().Factories)
        f = nullptr;
}

TScriptExtensionFactory ScriptExtensionFactory(int index) {
    if (index < 0 || index >= kMaxScriptExtensions)
        return nullptr;
    std::lock_guard lock(Table().Mutex);
    return Table().Factories[size_t(index)];
}

QString ReadScriptExtensionList() {
    const QString name = QStringLiteral("ZVScripting.ini");
    const QFileInfo info(name);
    if (!info.isFile() || !info.isReadable())
        return QString();
    return platform::TIniFile(name).ReadString(QStringLiteral("Command Line Arguments"), QStringLiteral("Extensions"),
                                               QString());
}
