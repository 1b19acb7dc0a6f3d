/*
 * Finds the CAN library in the install folder and binds the entry points the flash utility calls.
 * Load opens the library and resolves every name into a local TNodaraLink. Only when all of them
 * resolve does it copy the link into m_Link and set m_bLoaded; otherwise it unloads the library
 * and keeps the reason in m_sError.
 */
#include "flashtool/nodara_link.h"

namespace flashtool {

QString TNodaraLibrary::LibraryPath() {
    return platform::JoinPath(platform::InstallFolder(), platform::MapLibraryName(QStringLiteral("Nodara.dll")));
}

bool TNodaraLibrary::Load(const QString& path) {
    // After one success, later calls return true at once, whatever path they pass.
    if (m_bLoaded)
        return true;
    if (!m_Library.Load(path)) {
        m_sError = m_Library.ErrorText();
        return false;
    }
    TNodaraLink link;
    bool complete = true;
    auto bind = [&](auto& field, const char* name) {
        field = m_Library.Resolve<std::remove_reference_t<decltype(field)>>(name);
        // Only the first missing name goes into m_sError; the lookups after it still run.
        if (!field && complete) {
            complete = false;
            m_sError = QStringLiteral("Entry point %1 not found in %2").arg(QLatin1String(name), path);
        }
    };
    bind(link.ZV_InitBoard, "ZV_InitBoard");
    bind(link.ZV_ReleaseBoard, "ZV_ReleaseBoard");
    bind(link.ZV_DefineCallbacks, "ZV_DefineCallbacks");
    bind(link.ZV_AddNode, "ZV_AddNode");
    bind(link.ZV_SearchNode, "ZV_SearchNode");
    bind(link.ZV_SetOperational, "ZV_SetOperational");
    bind(link.ZV_SetPreOperational, "ZV_SetPreOperational");
    bind(link.ZV_WriteSDO, "ZV_WriteSDO");
    bind(link.ZV_ReadSDO, "ZV_ReadSDO");
    bind(link.ZV_ReadPDO, "ZV_ReadPDO");
    bind(link.ZV_Clients, "ZV_Clients");
    bind(link.ZV_TimeStamp, "ZV_TimeStamp");
    if (!complete) {
        m_Library.Unload();
        return false;
    }
    m_Link = link;
    m_bLoaded = true;
    m_sError.clear();
    return true;
}

} // namespace flashtool
