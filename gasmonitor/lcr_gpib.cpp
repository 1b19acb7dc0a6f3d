/*
 * Drives a measuring meter over GPIB. CreateAndInit opens the board and the device and checks the
 * meter's identity answer. ConfigMeas stores the averaging count, voltage and frequency, and the
 * first SendConfig starts a thread that repeatedly triggers a reading, waits for the service
 * request and reads the result. Results land in fields under a shared mutex and signal an
 * auto-reset event that MeasReady consumes. Each single transfer takes a bus lock (the host's
 * communication mutex when the host exports one, otherwise a local timed mutex), while the
 * recursive m_Dialogue keeps a multi-step exchange whole against the other thread.
 */
#include "gasmonitor/lcr_gpib.h"

#include "gasmonitor/gpib_library.h"
#include "hostlink/kyrocomm.h"
#include "platform/clock.h"
#include "platform/list_text.h"
#include "platform/number_text.h"

#include <QLoggingCategory>
#include <cmath>

// Every transfer with the meter, traced for whoever looks into the GPIB
// traffic: silent unless a logging rule asks for it
// (QT_LOGGING_RULES="quelvo.lcrgpib.debug=true").
Q_LOGGING_CATEGORY(lcLcrGpib, "quelvo.lcrgpib", QtInfoMsg)

namespace {

// Dereferenced without a check; CreateAndInit stops before any use when the entry points are
// missing.
const gpib::TGpibEntryPoints& Lib() { return *gpib::GpibEntryPoints(); }
// The status and error values are read from the library's globals after each call.
int Sta() { return *Lib().user_ibsta; }
QString Err() { return QString::number(*Lib().user_iberr); }
QString Tail(int result) {
    return QStringLiteral("%1, iberr=%2, ibsta=%3").arg(result).arg(*Lib().user_iberr).arg(*Lib().user_ibsta);
}
void Trace(const QString& line) { qCDebug(lcLcrGpib).noquote() << line; }

} // namespace

void TAutoResetEvent::Set() {
    {
        // The flag is set under the mutex and waiters are woken after it is released; several Sets
        // before a Wait count as one.
        std::lock_guard<std::mutex> g(m_Mutex);
        m_Set = true;
    }
    m_Cond.notify_all();
}

bool TAutoResetEvent::Wait(int ms) {
    std::unique_lock<std::mutex> g(m_Mutex);
    // Returns false on timeout. A successful wait clears the flag, so only one of several waiters
    // sees each Set.
    if (!m_Cond.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_Set; }))
        return false;
    m_Set = false;
    return true;
}

std::unique_ptr<TLCRGPIB> TLCRGPIB::CreateAndInit(int devnum, double TimeNow) {
    std::unique_ptr<TLCRGPIB> self(new TLCRGPIB);
    // Together with m_TimeOffset, this lets ReadMeasurement stamp readings as TimeNow plus the
    // seconds since creation.
    self->m_InitMs = platform::Clock().MonotonicMs();
    self->m_TimeOffset = TimeNow;
    if (!gpib::GpibEntryPoints())
        throw ELCRCommError(QStringLiteral("GPIB-32.dll was not loaded"));
    self->DeviceNumber = devnum;
    self->HostHandle = Lib().ibfindA("GPIB0");
    // A negative handle means failure; iberr tells why.
    if (self->HostHandle < 0)
        throw ELCRCommError(QStringLiteral("ibfind on Host error in TLcrGpib.Create: iberr=") + Err());
    // Opens the device at primary address devnum on board 0; the other arguments go to ibdev as
    // given.
    self->DevHandle = Lib().ibdev(0, devnum, 0, 11, 1, 0);
    if (self->DevHandle < 0)
        throw ELCRCommError(QStringLiteral("ibdev on Device error in TLcrGpib.Create: iberr=") + Err());
    if (Lib().ibclr(self->DevHandle) & gpib::kErr)
        throw ELCRCommError(QStringLiteral("ibclr error in class TLcrGpib: iberr=") + Err());
    QString identity;
    {
        // The query and its answer are taken under the dialogue lock, so they form a single
        // exchange.
        std::lock_guard<std::recursive_timed_mutex> g(self->m_Dialogue);
        self->SendStr(QStringLiteral("*IDN?"));
        identity = self->GetStr();
    }
    // Any other answer, including an empty one, fails creation; the unique_ptr then frees the
    // object, and the destructor takes the device offline.
    if (!identity.contains(QLatin1String("HEWLETT-PACKARD,4263B")))
        throw ELCRCommError(
            QStringLiteral("Identity of meter not confirmed.  Expected \"HEWLETT-PACKARD,4263B\" but got \"") +
            identity + QLatin1Char('"'));
    return self;
}

TLCRGPIB::~TLCRGPIB() {
    Trace(QStringLiteral("Destroying TLcrGpib object at 0x%1").arg(quintptr(this), 0, 16));
    if (m_Thread.joinable()) {
        // Set before the thread is woken, so Execute leaves its loop at its next check; the join
        // also waits for a reading in progress.
        m_Terminated = true;
        m_ConfigEvent.Set();
        m_Thread.join();
    }
    // Takes the device offline only when it was opened and the library provides ibonl.
    if (gpib::GpibEntryPoints() && Lib().ibonl && DevHandle >= 0)
        Lib().ibonl(DevHandle, 0);
}

void TLCRGPIB::ConfigMeas(double MeasTime, double Voltage, double Frequency) {
    {
        std::lock_guard<std::mutex> g(m_ConfigLock);
        // The aperture is fixed at 0.5 s, and the measurement time becomes the averaging count:
        // 2.2 gives lround(4.4) = 4, and 0.1 gives 0, which is raised to 1.
        m_Aperture = 0.5;
        m_Volt = Voltage;
        m_Freq = Frequency;
        // The meter needs at least one reading per result.
        m_Iterations = std::max(1, int(std::lround(MeasTime / 0.5)));
    }
    // Before the thread runs, the settings go out at once and start it; afterwards the thread
    // picks them up between readings.
    if (!m_Started)
        SendConfig();
    else
        m_ConfigEvent.Set();
}

double TLCRGPIB::GetLastReading(double& timeStamp) {
    std::shared_lock<std::shared_mutex> g(m_Sync);
    // The reading and its time stamp are taken under one shared lock, so they belong to the same
    // measurement.
    timeStamp = TimeStamp;
    return Cp;
}

double TLCRGPIB::GetLastDissipation() {
    std::shared_lock<std::shared_mutex> g(m_Sync);
    return D;
}

// Waits at most 1 ms and consumes the event, so each reading is reported ready once.
bool TLCRGPIB::MeasReady() { return m_MeasReady.Wait(1); }

QString TLCRGPIB::PerformCorrection(TCorrType type) {
    // No load correction is carried out; the caller gets this text instead of meter data.
    if (type == ctLoad)
        return QStringLiteral("NOT IMPLEMENTED");
    const QString standard = type == ctShort ? QStringLiteral("STAN2") : QStringLiteral("STAN1");
    // A meter that never finishes a reading must not hold the script for ever.
    std::unique_lock<std::recursive_timed_mutex> g(m_Dialogue, std::chrono::milliseconds(kCorrectionWaitMs));
    if (!g.owns_lock())
        throw ELCRCommError(QStringLiteral("TLcrGpib.PerformCorrection: the meter is busy"));
    SendStr(QStringLiteral(":SENS:CORR:COLL:ACQ ") + standard);
    // Pause between acquiring the standard and asking for its data; the dialogue lock is held
    // throughout.
    platform::Clock().SleepMs(kCorrectionSettleMs);
    SendStr(QStringLiteral(":SENS:CORR:DATA? ") + standard);
    return GetStr();
}

void TLCRGPIB::SendConfig() {
    int iterations;
    double aperture, freq, volt;
    {
        // Copied under m_ConfigLock so that the bus writes run without holding it while ConfigMeas
        // may change the settings.
        std::lock_guard<std::mutex> g(m_ConfigLock);
        iterations = m_Iterations;
        aperture = m_Aperture;
        freq = m_Freq;
        volt = m_Volt;
    }
    // A comma would make two parameters of one number: always a point.
    const QStringList lines = {
        QStringLiteral("*SRE 16"),
        QStringLiteral("*WAI"),
        QStringLiteral(":INIT:CONT ON"),
        QStringLiteral(":SENS:FUNC 'FADM'"),
        QStringLiteral(":CALC1:FORM CP"),
        QStringLiteral(":CALC2:FORM D"),
        QStringLiteral(":SENS:AVER:COUN ") + QString::number(iterations),
        QStringLiteral(":SENS:FIMP:APER ") + platform::FormatGeneralDot(aperture) + QStringLiteral(" S"),
        QStringLiteral(":SOUR:FREQ ") + platform::FormatGeneralDot(freq) + QStringLiteral(" HZ"),
        QStringLiteral(":SOUR:VOLT ") + platform::FormatGeneralDot(volt) + QStringLiteral(" MV"),
        QStringLiteral(":TRIG:SOUR INT"),
        QStringLiteral(":CAL:CABL 4"),
        QStringLiteral("*WAI"),
    };
    {
        // One dialogue lock covers all the lines, so the thread cannot trigger a reading in the
        // middle of a configuration.
        std::lock_guard<std::recursive_timed_mutex> g(m_Dialogue);
        for (const QString& line : lines)
            SendStr(line);
    }
    // Only the first call starts the thread; later calls from Execute find m_Started already true.
    if (!m_Started) {
        m_Started = true;
        m_Thread = std::thread([this] { Execute(); });
    }
}

int TLCRGPIB::ReadOperCondition() {
    std::lock_guard<std::recursive_timed_mutex> g(m_Dialogue);
    SendStr(QStringLiteral(":STAT:OPER:COND?"));
    // The plus sign and surrounding whitespace are removed before parsing, so "+32" reads as 32.
    return platform::ParseInt(GetStr().remove(QLatin1Char('+')).trimmed());
}

bool TLCRGPIB::TriggerMeas() {
    Trace(QStringLiteral("TLcrGpib.TriggerMeas"));
    int condition = ReadOperCondition();
    // One answer of 32 is enough; otherwise a second read must give 16. So 0 then 16 proceeds, but
    // 0 then 32 does not.
    if (condition != 32)
        condition = ReadOperCondition() == 16 ? 16 : 0;
    if (condition != 32 && condition != 16)
        return false;
    // Only sent here; ReadMeasurement reads the answer after the device has asked for service.
    SendStr(QStringLiteral("FETC?"));
    return true;
}

bool TLCRGPIB::LockBus() {
    const auto& host = kyrocomm::HostEntryPoints();
    // The host's mutex is used only when both its get and release functions exist; a zero return
    // means ownership.
    if (host.GetCommunicationMutex && host.ReleaseCommunicationMutex)
        return host.GetCommunicationMutex(kMutexWaitMs) == 0;
    // The local lock orders only this object's own threads.
    return m_OwnBusLock.try_lock_for(std::chrono::milliseconds(kMutexWaitMs));
}

void TLCRGPIB::UnlockBus() {
    const auto& host = kyrocomm::HostEntryPoints();
    if (host.GetCommunicationMutex && host.ReleaseCommunicationMutex)
        host.ReleaseCommunicationMutex();
    else
        m_OwnBusLock.unlock();
}

bool TLCRGPIB::IsMeasReady() {
    if (!LockBus()) {
        Trace(QStringLiteral("TLcrGpib.IsMeasReady: Unable to get Mutex ownership"));
        return false;
    }
    // Unlocks on every return and on a throw.
    struct Release {
        TLCRGPIB* self;
        ~Release() { self->UnlockBus(); }
    } release{this};
    Trace(QStringLiteral("TLcrGpib.IsMeasReady got Mutex"));
    // Waits for a service request or a time-out; ibsta then shows which one came.
    Lib().ibwait(DevHandle, gpib::kTimo | gpib::kRqs);
    if (!(Sta() & gpib::kRqs))
        return false;
    Trace(QStringLiteral("TLcrGpib.IsMeasReady: SRQ asserted"));
    char poll = 0;
    const int result = Lib().ibrsp(DevHandle, &poll);
    Trace(QStringLiteral("TLcrGpib.IsMeasReady: ibrsp returned: ") + Tail(result));
    if (result & gpib::kErr)
        throw ELCRCommError(QStringLiteral("ibrsp error in class TLcrGpib.DataReadyQuery(): iberr=") + Err());
    // Bit 0x10 of the serial-poll byte counts as ready, the bit that "*SRE 16" in SendConfig
    // enables.
    const bool ready = (poll & 0x10) != 0;
    Trace(QStringLiteral("TLcrGpib.IsMeasReady: ") +
          QStringLiteral("%1").arg(quint8(poll), 4, 16, QLatin1Char('0')).toUpper() +
          (ready ? QStringLiteral(". Measurement is ready") : QStringLiteral(". Measurement is not yet ready")));
    return ready;
}

void TLCRGPIB::ReadMeasurement() {
    const QStringList items = platform::ReadListText(GetStr());
    // Items 1 and 2 of the answer are parsed with a point as the decimal separator, and the first
    // value is scaled by 1e9; a missing item gives empty text.
    const double cp = platform::ParseDoubleDot(items.value(1)) * 1e9;
    const double d = platform::ParseDoubleDot(items.value(2));
    {
        std::unique_lock<std::shared_mutex> g(m_Sync);
        Cp = cp;
        D = d;
        // With TimeNow 100 and 2500 ms since creation, the stamp is 102.5.
        TimeStamp = double(platform::Clock().MonotonicMs() - m_InitMs) / 1000.0 + m_TimeOffset;
    }
    // Signalled only after the lock is released, so a woken reader can take the values at once.
    m_MeasReady.Set();
}

void TLCRGPIB::SendStr(const QString& command) {
    if (!LockBus())
        throw ELCRCommError(QStringLiteral("TLcrGpib.SendStr: unable to get mutex ownership"));
    struct Release {
        TLCRGPIB* self;
        ~Release() { self->UnlockBus(); }
    } release{this};
    Trace(QStringLiteral("TLcrGpib.SendStr(%1): Got mutex ownership").arg(command));
    // Sent as Latin-1 bytes, with nothing appended here.
    const QByteArray bytes = command.toLatin1();
    const int result = Lib().ibwrt(DevHandle, bytes.constData(), long(bytes.size()));
    Trace(QStringLiteral("TLcrGpib.SendStr: ibwrt returned ") + Tail(result));
    // Failure is judged from ibsta, not from the returned value.
    if (Sta() & gpib::kErr)
        throw ELCRCommError(QStringLiteral("ibwrt error of \"%1\" in class TLcrGpib: iberr=").arg(command) + Err());
}

QString TLCRGPIB::GetStr() {
    if (!LockBus())
        throw ELCRCommError(QStringLiteral("TLcrGpib.GetStr: Unable to get mutex"));
    struct Release {
        TLCRGPIB* self;
        ~Release() { self->UnlockBus(); }
    } release{this};
    Trace(QStringLiteral("TLcrGpib.GetStr: Got mutex ownership"));
    char buffer[2048];
    const int result = Lib().ibrd(DevHandle, buffer, long(sizeof buffer));
    Trace(QStringLiteral("TLcrGpib.GetStr: ibrd returned: ") + Tail(result));
    if (Sta() & gpib::kErr)
        throw ELCRCommError(QStringLiteral("ibrd error in class TLcrGpib: iberr=") + Err());
    // The byte count comes from ibcntl and is clamped to the buffer, so the conversion never reads
    // past it.
    const long count = std::clamp(*Lib().user_ibcntl, 0L, long(sizeof buffer));
    const QString answer = QString::fromLatin1(buffer, count);
    Trace(QStringLiteral("TLcrGpib.GetStr result: ") + answer);
    return answer;
}

void TLCRGPIB::Execute() {
    while (!m_Terminated) {
        try {
            // Waiting up to kPollMs for new settings also paces the loop when no configuration is
            // pending.
            if (m_ConfigEvent.Wait(kPollMs) && !m_Terminated)
                SendConfig();
            if (m_Terminated)
                break;
            // Held while polling, so PerformCorrection and other dialogues wait for the whole
            // reading to finish.
            std::lock_guard<std::recursive_timed_mutex> g(m_Dialogue);
            if (TriggerMeas()) {
                while (!m_Terminated && !IsMeasReady())
                    platform::Clock().SleepMs(kPollMs);
                if (!m_Terminated)
                    ReadMeasurement();
            }
        } catch (const Exception& e) {
            // Errors are only traced, and the loop tries again on the next pass.
            Trace(e.Message());
        } catch (const std::exception& e) {
            Trace(QString::fromLocal8Bit(e.what()));
        }
    }
}
