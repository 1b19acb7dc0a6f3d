// Stand-in of the host control application. Started as "KyroTrv.exe" or
// "Nivora.exe" (a link to this program; the process is found by that name)
// it serves the matching model's automation object; --model=kyro|nivora
// chooses the model under any other name. --call-log=FILE writes every call
// it takes to FILE ("-": standard error); without it the calls are kept for
// the test-control object's CallLog only.

#include "platform/clock.h"
#include "standins/tessaro/tessaro_host.h"

#include "platform/automation.h"
#include "platform/bus_call.h"
#include "platform/registry.h"
#include "platform/session_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr quint32 kOptionClosed = 0x8108;
const QString kCaption = QStringLiteral("Tessaro");

} // namespace

int main(int argc, char** argv) {
#ifdef QUELVO_TEST_CLOCK_PACE
    // The test build: time runs QUELVO_TEST_CLOCK_PACE times as fast.
    platform::SetClock(std::make_unique<platform::AcceleratedClock>(QUELVO_TEST_CLOCK_PACE));
#endif
    QCoreApplication app(argc, argv);
    // The option calls back into this host while it handles the host's
    // calls, and calls it at any moment: the host serves while it waits.
    platform::SetServeCallsWhileWaiting(true);
    const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLower();
    std::optional<standin::HostModel> model;
    if (self == QLatin1String("kyrotrv.exe"))
        model = standin::HostModel::Kyro;
    else if (self == QLatin1String("nivora.exe"))
        model = standin::HostModel::Nivora;
    QString callLog;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.compare(QLatin1String("--model=kyro"), Qt::CaseInsensitive) == 0) {
            model = standin::HostModel::Kyro;
        } else if (arg.compare(QLatin1String("--model=nivora"), Qt::CaseInsensitive) == 0) {
            model = standin::HostModel::Nivora;
        } else if (arg.startsWith(QLatin1String("--call-log=")) && arg.size() > 11) {
            callLog = arg.mid(11);
        } else {
            model.reset();
            break;
        }
    }
    if (!model) {
        std::fprintf(stderr, "usage: start as KyroTrv.exe or Nivora.exe, or pass --model=kyro|nivora; "
                             "--call-log=FILE writes every call to FILE (-: standard error)\n");
        return 2;
    }
    FILE* callStream = nullptr;
    if (callLog == QLatin1String("-")) {
        callStream = stderr;
    } else if (!callLog.isEmpty()) {
        callStream = std::fopen(QFile::encodeName(callLog).constData(), "a");
        if (!callStream) {
            std::fprintf(stderr, "tessaro-standin: cannot write the call log %s: %s\n", qPrintable(callLog),
                         std::strerror(errno));
            return 2;
        }
    }
    QDBusConnection bus = platform::SessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "tessaro-standin: no session bus\n");
        return 1;
    }

    standin::TessaroHost host(*model);
    host.SetCallStream(callStream);
    standin::TessaroTestControl* control = nullptr;
    platform::MessageWindow window(kCaption, [&control](quint32 msg, qint64 wParam, qint64 lParam) -> qint64 {
        if (control)
            control->RecordMessage(msg, wParam, lParam);
        if (msg == kOptionClosed)
            std::fprintf(stderr, "tessaro-standin: the option has closed\n");
        return 0;
    });
    standin::TessaroTestControl testControl(&host, &window);
    control = &testControl;

    const QString progId = *model == standin::HostModel::Kyro ? QStringLiteral("ZV.TESSARO.KYRO.1")
                                                              : QStringLiteral("ZV.TESSARO.NIVORA.1");
    const auto entry = platform::LookupProgId(progId);
    if (!bus.registerObject(entry->Path, &host, QDBusConnection::ExportAllSlots) ||
        !bus.registerObject(QStringLiteral("/TessaroTest"), &testControl, QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "tessaro-standin: cannot register the objects\n");
        return 1;
    }

    // The main window's handle, where the console finds it when it closes.
    try {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        reg.OpenKey(QStringLiteral("SOFTWARE\\Veltrane\\He3\\Configuration"), true);
        reg.WriteString(QStringLiteral("TrvHandle"), window.Handle().ToText());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaro-standin: cannot write TrvHandle: %s\n", e.what());
        return 1;
    }

    // The name comes last: whoever sees it can use everything above.
    const QString name = platform::ProgIdBusName(progId);
    const auto reply = bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        std::fprintf(stderr, "tessaro-standin: the name %s is taken\n", qPrintable(name));
        return 1;
    }
    std::fprintf(stderr, "tessaro-standin: serving %s as %s, window %s\n", qPrintable(progId), qPrintable(name),
                 qPrintable(window.Handle().ToText()));
    const int result = app.exec();
    if (callStream && callStream != stderr)
        std::fclose(callStream);
    return result;
}
