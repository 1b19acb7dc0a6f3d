#include "hostlink/tessaro_messg.h"

#include "platform/registry.h"

namespace hostlink {

namespace {

platform::WindowHandle& KeptHandle() {
    static platform::WindowHandle handle;
    return handle;
}

} // namespace

void PostToHostWindow(int Msg, int WParam, int LParam) {
    KeptHandle() = platform::WindowHandle();
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    reg.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Veltrane\\He3\\Configuration"));
    try {
        // The handle is stored as the text that addresses the window; an
        // integer (0 for none) is read as its decimal text.
        const QString name = QStringLiteral("TrvHandle");
        const auto type = reg.GetDataType(name);
        KeptHandle() = type == platform::RegValueType::String
                           ? platform::WindowHandle::FromText(reg.ReadString(name))
                           : platform::WindowHandle::FromText(QString::number(reg.ReadInteger(name)));
    } catch (...) {
        reg.CloseKey();
        throw;
    }
    reg.CloseKey();
    if (!KeptHandle().IsNull())
        platform::PostMessage(KeptHandle(), static_cast<quint32>(Msg), WParam, LParam);
}

platform::WindowHandle LastHostWindow() { return KeptHandle(); }

} // namespace hostlink
