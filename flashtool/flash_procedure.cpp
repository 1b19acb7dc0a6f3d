/*
 * Drives one flash of a CAN module through the library link. TFlashRun::runSteps opens the
 * firmware file and gets a board handle, adds and finds the node, and reads its versions. It then
 * scans the file and checks compatibility, reboots the module into its loader and reads the flash
 * geometry. For each chip it builds the image and writes it sector by sector, checking each
 * sector's CRC, then compares the summed chip CRCs, stops the PDOs and reboots into the
 * application. All transfers share the m_Data/m_Conf buffers of the last call, and the flags
 * m_bInLoaderByThisRun, m_bFlashChanged and m_bStopLogged steer stop handling, recovery and
 * advice. flashModule resets the process-wide log, forwards its complete lines to the caller's
 * callback during the run, and flushes what is left.
 */
#include "flashtool/flash_procedure.h"

#include "flashtool/crc32.h"
#include "flashtool/firmware_file.h"
#include "flashtool/loader_object_dictionary.h"
#include "flashtool/nodara_link.h"
#include "platform/clock.h"
#include "platform/process_wide.h"
#include "platform/registry.h"
#include "platform/termination_signal.h"

#include <QDebug>
#include <cstring>
#include <iomanip>

namespace {

using namespace flashtool;

// Waits of the procedure, in milliseconds, and how often they are tried.
constexpr qint64 kPdoPassMs = 100;
// With kPdoPassMs, the wait for the done PDO spans at most 100 passes of 100 ms, about 10 s plus
// the time spent draining PDOs.
constexpr int kPdoPasses = 100;
// The poll spacing shared by waitBusy and the status wait: 66 polls give about 19.8 s, and 33 give
// about 9.9 s.
constexpr qint64 kPollMs = 300;
constexpr int kBusyPolls = 66;
constexpr int kStatusPolls = 33;
// Reboot polling: up to 10 one-second tries for the loader and 120 (about two minutes) for the
// application, each after one initial second.
constexpr qint64 kRebootTryMs = 1000;
constexpr int kLoaderTries = 10;
constexpr int kApplicationTries = 120;
constexpr qint64 kAfterRebootMs = 2000;
constexpr qint64 kRepeatMs = 100;
// How often testImageCrc starts a chip CRC that does not finish before it reads the CRC anyway.
constexpr int kCrcAttempts = 5;
// PDOs taken in one pass at most: a node that floods the bus must not keep
// the wait from ending.
constexpr int kPdosPerPass = 1024;

// Library result codes the run treats specially: an abort (whose code result() reads from m_Conf)
// and busy (which writeDomain and readRaw retry once).
constexpr std::int16_t kLibAbort = 4;
constexpr std::int16_t kLibBusy = 10;
constexpr std::int32_t kSdoChannel = 1;
// A multi-chip sector address below this is refused before it is sent, unless the check is
// skipped.
constexpr std::uint32_t kLowestSectorAddress = 0x580000u;
// Six header bytes lead each domain transfer: a 2-byte count and a 4-byte image offset, laid out
// as m_Domain describes.
constexpr std::uint32_t kDomainHeader = 6;
// The size of m_Domain and thus the largest domain size getModuleDetails accepts.
constexpr std::uint32_t kDomainBufferSize = 256;
// Address ranges the warning about bytes not programmed names at most.
constexpr std::size_t kListedRanges = 8;

void Sleep(qint64 ms) { platform::Clock().SleepMs(ms); }

// The library may call these on a thread of its own; the run needs nothing
// from them.
void PdoEventCallback(const void*) {}
// Registered by startPdos and removed by stopPdos; PDOs are read by polling in waitProgramDone
// instead.
void PdoErrorCallback(const void*) {}

// One flash attempt on one node. Each run owns its firmware reader and the module's geometry, and
// holds the state that decides how a stop or failure is reported.
class TFlashRun {
public:
    // The option flags are decoded once here; the firmware reader logs to the same stream as the
    // run.
    TFlashRun(flashtool::TNodaraLibrary& library, std::ostream& log, TOutputCallback output, std::uint32_t flags,
              std::uint8_t node, bool dryRun)
        : m_Library(library), m_Lib(library.Link()), m_Log(log), m_Output(output), m_iNode(node), m_bDryRun(dryRun),
          m_File(log) {
        m_bSkipChk = FlashOptionOn(flags, kOptSkipChkByte);
        m_bBootApp = FlashOptionOn(flags, kOptBootAppByte);
        m_bVerbose = FlashOptionOn(flags, kOptVerboseByte);
        m_bRebootToLoader = FlashOptionOn(flags, kOptRebootToLoaderByte);
    }

    // Runs the steps and, when one fails with a board held, tries recovery and sets advice.
    int run(const std::string& fileName);
    // What the operator can do about the run's failure; empty when nothing.
    const std::string& advice() const { return m_sAdvice; }

private:
    // The steps of the run, up to the first that fails.
    int runSteps(const std::string& fileName);

    // ---- SDO transfers ----
    int writeSdo(TLoaderObject obj, std::uint16_t width, std::uint32_t value);
    // The width is the SDO's byte count; the value is sent least significant byte first.
    int write8(TLoaderObject obj, std::uint32_t v) { return writeSdo(obj, 1, v); }
    int write16(TLoaderObject obj, std::uint32_t v) { return writeSdo(obj, 2, v); }
    int write32(TLoaderObject obj, std::uint32_t v) { return writeSdo(obj, 4, v); }
    int writeDomain();
    // readRaw leaves the reply in m_Data and m_iLength; readValue and readText build on it.
    int readRaw(TLoaderObject obj, std::uint16_t width);
    int readValue(TLoaderObject obj, std::uint16_t width, std::uint32_t& value);
    int read8(TLoaderObject obj, std::uint32_t& v) { return readValue(obj, 1, v); }
    int read16(TLoaderObject obj, std::uint32_t& v) { return readValue(obj, 2, v); }
    int read32(TLoaderObject obj, std::uint32_t& v) { return readValue(obj, 4, v); }
    int readText(TLoaderObject obj, std::string& text);
    // Turns a library result into the run's result code, using the abort code when there is one.
    int result(std::int16_t libResult) const;
    void logFailure(const char* what, TLoaderObject obj, std::int16_t libResult);

    // ---- Steps ----
    bool checkCompatibility();
    bool rebootModule(bool toLoader);
    bool getModuleDetails();
    bool startPdos();
    bool stopPdos();
    bool writeChipImage(unsigned chip);
    bool testImageCrc();
    bool waitBusy();
    bool waitProgramDone();
    // A SIGTERM, SIGINT or SIGHUP the program caught ends the run where the module
    // is safe: before its reboot into the loader, in a reboot's polling,
    // between two sectors, before a chip's erase, before the reboot into the
    // application. The module is left in its loader (or untouched, before the
    // first reboot), every sector either programmed whole or not at all. A
    // dry run that has taken the module into its loader goes on until it is
    // back in its application.
    bool stopRequested();
    // The code of a stopped run: before the first erase nothing in the flash
    // changed, and the run says so instead of failing as the step it stopped
    // at; after it, that step's code.
    int stoppedAt(int stepCode) const { return m_bFlashChanged ? stepCode : StoppedBeforeAnyChange; }
    // Where the module is after a failure, and what the operator can do.
    bool answersAsLoader();
    bool answersAsApplication();
    void adviseAfter(int result);
    // A dry run that failed with the module in the loader it took it to.
    void returnToApplication();
    // The format drops data bytes outside the module's flash: the run goes
    // on, and one line says which were not programmed.
    void warnUnplacedBytes();
    // After a loader command: a multi-chip loader tells when it is done
    // through its busy flag, a single-chip one is given a fixed time.
    void settle();
    // Single-chip and multi-chip loaders differ in chip selection, sector addressing, and how the
    // end of a command is awaited.
    bool multiChip() const { return m_File.m_bMultiChip; }
    void logVersions(const char* arrow);
    void flush() { flushLog(m_Output); }

    flashtool::TNodaraLibrary& m_Library;
    const TNodaraLink& m_Lib;
    std::ostream& m_Log;
    TOutputCallback m_Output;

    // Zero means no board; run() does recovery only while it is nonzero, and the success path
    // zeroes it after releasing the board.
    std::uint16_t m_hBoard = 0;
    std::uint8_t m_iNode;
    bool m_bSkipChk = false;
    bool m_bBootApp = true;
    bool m_bVerbose = false;
    bool m_bRebootToLoader = true;
    bool m_bDryRun;
    // Counts second attempts after a busy result; printed at the end in verbose mode.
    std::uint16_t m_iRetries = 0;
    bool m_bStopLogged = false;
    bool m_bStopDeferredLogged = false;
    // The module answered the reboot key with a refusal (not with silence).
    bool m_bRebootRefused = false;
    // This run sent the module into its loader and has not yet brought it
    // back into its application.
    bool m_bInLoaderByThisRun = false;
    // This run has sent an erase: the module's flash is no longer as it was.
    bool m_bFlashChanged = false;
    // Replaced by ReadLoaderRebootKey before the first reboot; both reboots send the same key.
    std::uint32_t m_iRebootKey = kDefaultLoaderRebootKey;
    std::string m_sAdvice;

    TFirmwareFile m_File;
    TModuleChips m_Chips;
    // The sector size minus one, as the module reports it; getModuleDetails checks that it divides
    // each chip's size.
    std::uint32_t m_iSectorSizeM1 = 0;
    // Bytes per domain transfer, header included; for example, 128 leaves 122 data bytes per
    // chunk.
    std::uint32_t m_iDomainSize = 128;
    // The module's stored CRC, read before flashing and read again after testImageCrc writes the
    // new sum.
    std::uint32_t m_iModuleCrc = 0;
    std::uint32_t m_iImageCrcSum = 0;
    std::uint32_t m_iFlashCrcSum = 0;

    // Domain buffer: byte count, image offset (high word, low word, each
    // little-endian), data.
    std::uint8_t m_Domain[kDomainBufferSize] = {};
    // Data bytes now held after the header; writeDomain puts it into the first two bytes.
    std::uint32_t m_iDomainCount = 0;

    // Buffers of the last transfer.
    std::uint8_t m_Data[256] = {};
    std::uint16_t m_iLength = 0;
    std::uint8_t m_Conf[4] = {};
};

// An abort carries its code; an abort whose code is 0 is still a failure.
int TFlashRun::result(std::int16_t libResult) const {
    // An abort's code is the four m_Conf bytes, taken in host byte order, and it replaces the
    // library result. A zero code still returns kLibAbort so the call reads as failed.
    if (libResult == kLibAbort) {
        std::uint32_t code = 0;
        std::memcpy(&code, m_Conf, 4);
        return code != 0 ? static_cast<int>(code) : kLibAbort;
    }
    return libResult;
}

void TFlashRun::logFailure(const char* what, TLoaderObject obj, std::int16_t libResult) {
    if (!m_bVerbose)
        return;
    // Prints node, index and sub in hex, joined by dots, then the library result in decimal.
    m_Log << what << std::hex << unsigned(m_iNode) << '.' << obj.index << '.' << unsigned(obj.sub) << std::dec
          << ", rslt: " << libResult;
    if (libResult == kLibAbort) {
        std::uint32_t code = 0;
        std::memcpy(&code, m_Conf, 4);
        m_Log << ", conf: 0x" << std::hex << code << std::dec;
    }
    m_Log << '\n';
}

int TFlashRun::writeSdo(TLoaderObject obj, std::uint16_t width, std::uint32_t value) {
    // Least significant byte first, as readValue assembles them on the way back.
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    // Cleared so that an abort code in m_Conf always comes from this transfer.
    std::memset(m_Conf, 0, sizeof m_Conf);
    const std::int16_t r = m_Lib.ZV_WriteSDO(m_hBoard, m_iNode, kSdoChannel, obj.index, obj.sub, width, bytes, m_Conf);
    if (r != 0)
        logFailure("WriteSDO failed at index: 0x", obj, r);
    return result(r);
}

int TFlashRun::writeDomain() {
    // The transfer length is the header plus the data; for example, 122 data bytes give 128.
    const std::uint16_t length = static_cast<std::uint16_t>(m_iDomainCount + kDomainHeader);
    // The count, little-endian; the offset bytes were set by writeChipImage's setDomainOffset.
    m_Domain[0] = static_cast<std::uint8_t>(m_iDomainCount);
    m_Domain[1] = static_cast<std::uint8_t>(m_iDomainCount >> 8);
    std::int16_t r = 0;
    // A single retry, 100 ms later and counted in m_iRetries, and only when the library reports
    // busy; any other result ends the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            Sleep(kRepeatMs);
            ++m_iRetries;
        }
        std::memset(m_Conf, 0, sizeof m_Conf);
        r = m_Lib.ZV_WriteSDO(m_hBoard, m_iNode, kSdoChannel, objSectorData.index, objSectorData.sub, length, m_Domain,
                              m_Conf);
        if (r != 0)
            logFailure("WriteSDO failed at index: 0x", objSectorData, r);
        if (r != kLibBusy)
            break;
    }
    return result(r);
}

// Reads into m_Data (cleared first, so a failed read leaves no old bytes).
int TFlashRun::readRaw(TLoaderObject obj, std::uint16_t width) {
    std::int16_t r = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            Sleep(kRepeatMs);
            ++m_iRetries;
        }
        // Everything is cleared before each attempt so no bytes from the previous try survive.
        std::memset(m_Data, 0, sizeof m_Data);
        std::memset(m_Conf, 0, sizeof m_Conf);
        m_iLength = 0;
        r = m_Lib.ZV_ReadSDO(m_hBoard, m_iNode, kSdoChannel, obj.index, obj.sub, &m_iLength, m_Data, m_Conf);
        if (r != 0)
            logFailure(" ReadSDO failed at index: 0x", obj, r);
        if (r != kLibBusy)
            break;
    }
    if (r != 0) {
        std::memset(m_Data, 0, sizeof m_Data);
        return result(r);
    }
    // A reply that is empty (-1) or longer than asked (-2) is refused and its bytes cleared; for
    // example, read16 getting four bytes returns -2.
    if (m_iLength == 0 || m_iLength > width) {
        std::memset(m_Data, 0, sizeof m_Data);
        return m_iLength == 0 ? -1 : -2;
    }
    return 0;
}

int TFlashRun::readValue(TLoaderObject obj, std::uint16_t width, std::uint32_t& value) {
    value = 0;
    const int r = readRaw(obj, width);
    // Assembled little-endian from however many bytes arrived; for example, 34 12 gives 0x1234,
    // and a single byte 07 gives 7.
    for (std::uint16_t i = 0; r == 0 && i < m_iLength; ++i)
        value |= std::uint32_t(m_Data[i]) << (8 * i);
    return r;
}

int TFlashRun::readText(TLoaderObject obj, std::string& text) {
    text.clear();
    // The text may take the whole 256-byte buffer.
    const int r = readRaw(obj, sizeof m_Data);
    if (r == 0) {
        // The text ends at the first NUL, or at the reply length when there is none.
        const void* zero = std::memchr(m_Data, 0, m_iLength);
        const std::size_t n = zero ? static_cast<const std::uint8_t*>(zero) - m_Data : m_iLength;
        text.assign(reinterpret_cast<const char*>(m_Data), n);
    }
    return r;
}

// ---- Waits ---------------------------------------------------------------------

bool TFlashRun::waitBusy() {
    // A failed read ends the wait as if the loader were idle. Either way one more poll interval
    // passes before returning, and 66 busy answers in a row time out after about 20 s.
    for (int i = 0; i < kBusyPolls; ++i) {
        Sleep(kPollMs);
        std::uint32_t busy = 0;
        if (read16(objLoaderBusy, busy) != 0 || busy == 0) {
            Sleep(kPollMs);
            return true;
        }
    }
    m_Log << "Timed out in busy wait.\n";
    return false;
}

// Used after loader commands whose end the run does not test otherwise.
void TFlashRun::settle() {
    if (multiChip())
        waitBusy();
    else
        Sleep(kPollMs);
}

// Waits first for the node's command-done PDO, then for the command status to read done; each
// phase has its own time limit.
bool TFlashRun::waitProgramDone() {
    bool seen = false;
    for (int pass = 0; pass < kPdoPasses && !seen; ++pass) {
        Sleep(kPdoPassMs);
        std::uint8_t node = 0, pdo = 0, length = 0, data[8];
        // Each pass drains up to kPdosPerPass queued PDOs. Those of other nodes, or of another
        // number or length, are read and dropped, and a matching one ends the passes after this
        // drain.
        for (int n = 0; n < kPdosPerPass && m_Lib.ZV_ReadPDO(m_hBoard, &node, &pdo, &length, data) == 0; ++n)
            if (node == m_iNode && pdo == kCommandDonePdo && length == kCommandDonePdoLength)
                seen = true;
    }
    if (!seen) {
        m_Log << "Timed out waiting for PDOs.\n";
        return false;
    }
    // The PDO alone is not enough; the status object must also read done within about 10 s.
    for (int i = 0; i < kStatusPolls; ++i) {
        Sleep(kPollMs);
        std::uint32_t status = 0;
        if (read16(objCommandStatus, status) == 0 && status == kCommandStatusDone)
            return true;
    }
    m_Log << "Timed out in status wait.\n";
    return false;
}

// ---- Steps ---------------------------------------------------------------------

bool TFlashRun::stopRequested() {
    // The signal is only observed here; each step that may stop calls this at its own safe point.
    if (!platform::TerminationRequested())
        return false;
    // A dry run that owns the module's stay in the loader keeps going until rebootModule(false)
    // clears m_bInLoaderByThisRun; the deferral is logged once.
    if (m_bDryRun && m_bInLoaderByThisRun) {
        if (!m_bStopDeferredLogged) {
            m_Log << "Termination signal: the dry run ends once the module is back in its application.\n";
            m_bStopDeferredLogged = true;
        }
        return false;
    }
    if (!m_bStopLogged) {
        m_Log << "Stopped by a termination signal.\n";
        m_bStopLogged = true;
    }
    return true;
}

// Runs an extra pass over the file. For example, two unplaced ranges print as "0x100-0x1ff,
// 0x7f00", and a range of one byte prints as a single address.
void TFlashRun::warnUnplacedBytes() {
    const TUnplacedBytes unplaced = m_File.findUnplacedBytes(m_Chips);
    if (unplaced.m_iCount == 0)
        return;
    const bool one = unplaced.m_iCount == 1;
    m_Log << "Warning: " << unplaced.m_iCount << (one ? " byte" : " bytes")
          << " of the file outside the module's flash " << (one ? "was" : "were") << " not programmed: " << std::hex;
    // Only the first kListedRanges ranges are named; the rest are counted.
    for (std::size_t i = 0; i < unplaced.m_Ranges.size() && i < kListedRanges; ++i) {
        const auto& [first, last] = unplaced.m_Ranges[i];
        m_Log << (i > 0 ? ", 0x" : "0x") << first;
        if (last != first)
            m_Log << "-0x" << last;
    }
    m_Log << std::dec;
    if (unplaced.m_Ranges.size() > kListedRanges)
        m_Log << ", and " << unplaced.m_Ranges.size() - kListedRanges << " more ranges";
    m_Log << '\n';
}

// Order: switch TPDO 1 to its programming type, set the node operational, then register the
// callbacks; the first failure stops the sequence.
bool TFlashRun::startPdos() {
    if (write8(objTxPdo1Type, kTxPdoTypeProgramming) != 0)
        return false;
    if (m_Lib.ZV_SetOperational(m_hBoard, m_iNode) != 0)
        return false;
    return m_Lib.ZV_DefineCallbacks(m_hBoard, PdoEventCallback, PdoErrorCallback, 0, 0) == 0;
}

// Undoes startPdos in the same order: idle TPDO type, pre-operational, callbacks removed.
bool TFlashRun::stopPdos() {
    if (write8(objTxPdo1Type, kTxPdoTypeIdle) != 0)
        return false;
    if (m_Lib.ZV_SetPreOperational(m_hBoard, m_iNode) != 0)
        return false;
    return m_Lib.ZV_DefineCallbacks(m_hBoard, nullptr, nullptr, 0, 0) == 0;
}

// Used both ways, with the same key. A multi-chip module is first given a sector CRC start and a
// busy wait, whose results are not checked.
bool TFlashRun::rebootModule(bool toLoader) {
    if (multiChip()) {
        write8(objSectorCrcStart, kStart);
        waitBusy();
    }
    // Separates a refused key (the write failed) from a module that took the key but never
    // answered; runSteps and adviseAfter act on the difference.
    m_bRebootRefused = false;
    if (write32(objReboot, m_iRebootKey) != 0) {
        m_bRebootRefused = true;
        return false;
    }
    // The module is on its way into the loader, or out of it.
    m_bInLoaderByThisRun = toLoader;
    settle();
    // The loader is taken as up when its ping object accepts a write, and the application when its
    // state object reads 0.
    Sleep(kRebootTryMs);
    if (toLoader) {
        // The stop check comes before each try, so a signal ends the polling within a second.
        for (int i = 0; i < kLoaderTries; ++i) {
            if (stopRequested())
                return false;
            Sleep(kRebootTryMs);
            if (write8(objLoaderPing, 0) == 0)
                return true;
        }
        return false;
    }
    // In a normal run a stop ends this polling; a dry run ignores it here to bring the application
    // back.
    for (int i = 0; i < kApplicationTries; ++i) {
        // A dry run waits for the application it put back.
        if (!m_bDryRun && stopRequested())
            return false;
        Sleep(kRebootTryMs);
        std::uint32_t state = 0;
        if (read8(objApplicationState, state) == 0 && state == 0)
            return true;
    }
    return false;
}

// Probes with the same ping write that rebootModule uses for the loader.
bool TFlashRun::answersAsLoader() { return write8(objLoaderPing, 0) == 0; }

// Counts as the application only when the state read succeeds and returns 0.
bool TFlashRun::answersAsApplication() {
    std::uint32_t state = 1;
    return read8(objApplicationState, state) == 0 && state == 0;
}

// Keeps advice that is already set. After a stop it names where the module now answers. Otherwise
// only two failures get advice, and only when the module answers as its application.
void TFlashRun::adviseAfter(int result) {
    if (result == ErrNone || !m_sAdvice.empty())
        return;
    if (m_bStopLogged) {
        if (answersAsLoader())
            m_sAdvice = m_bRebootToLoader ? kStoppedInLoaderAdvice : kStoppedInLoaderWithReadyAdvice;
        else if (answersAsApplication())
            m_sAdvice = m_bRebootToLoader ? kStoppedInApplicationAdvice : kRunsApplicationAdvice;
        return;
    }
    // The loader reboot was tried, the key was not refused, and the application still answers, so
    // the module started its application again.
    if (result == ErrCanLoader && m_bRebootToLoader && !m_bRebootRefused && answersAsApplication())
        m_sAdvice = kStartedApplicationAdvice;
    else if (result == ErrGetDetails && !m_bRebootToLoader && answersAsApplication())
        m_sAdvice = kRunsApplicationAdvice;
}

// Only a dry run that took the module into its loader, with the boot-app option on, reboots it
// back; success clears the loader flag.
void TFlashRun::returnToApplication() {
    if (!m_bDryRun || !m_bInLoaderByThisRun || !m_bBootApp)
        return;
    m_Log << "Rebooting into application,\n";
    flush();
    if (!rebootModule(false))
        m_Log << "Failed to reboot to application!\n";
    else
        m_bInLoaderByThisRun = false;
    flush();
}

namespace {
// The revision as a comparable key: letters into the first two places,
// digits into the last two, each new one pushing the previous one left.
bool NormaliseRevision(const std::string& revision, char key[4], char& bad) {
    // The key starts as "  00". Each letter shifts into places 0–1 and each digit into 2–3, with
    // lowercase raised. For example, "b3" gives " B03" and "AB12" stays "AB12". Any other
    // character is returned in bad.
    std::memcpy(key, "  00", 4);
    for (char c : revision) {
        const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (u >= 'A' && u <= 'Z') {
            key[0] = key[1];
            key[1] = u;
        } else if (u >= '0' && u <= '9') {
            key[2] = key[3];
            key[3] = u;
        } else {
            bad = c;
            return false;
        }
    }
    return true;
}
} // namespace

// The module's part number comes from the first of three objects that reads. It is compared with
// the file's ikAnalogMinRev text: the first eight characters must match exactly, then optional
// revisions after a space at position 8 are compared.
bool TFlashRun::checkCompatibility() {
    std::string hardware;
    int r = readText(objPartNumber, hardware);
    if (r != 0)
        r = readText(objHardwareVersion, hardware);
    if (r != 0)
        r = readText(objLoaderPartNumber, hardware);
    if (r != 0) {
        m_Log << "Failed to get hardware part number, rslt: " << r << '\n';
        return false;
    }
    const std::string file = m_File.keyFound(ikAnalogMinRev) ? m_File.keyValue(ikAnalogMinRev) : std::string();
    if (file.empty()) {
        m_Log << "File part number not available for compatibility check.\n";
        return false;
    }
    // Both texts need at least eight characters for the part-number comparison.
    if (hardware.size() < 8 || file.size() < 8) {
        m_Log << "Part numbers not suitable for comparison: '" << hardware << "', '" << file << "'\n";
        return false;
    }
    if (hardware.compare(0, 8, file, 0, 8) != 0) {
        m_Log << "Hardware part number: " << hardware << " not compatible with file: " << file << '\n';
        return false;
    }
    // If either side has no space-separated revision, matching part numbers are enough.
    if (hardware.size() < 9 || file.size() < 9 || hardware[8] != ' ' || file[8] != ' ')
        return true;
    const std::string hwRev = hardware.substr(9);
    const std::string fileRev = file.substr(9);
    // Each revision must be 2 to 4 characters, so NormaliseRevision's four places hold all of it.
    if (hwRev.size() < 2 || hwRev.size() > 4 || fileRev.size() < 2 || fileRev.size() > 4) {
        m_Log << "Revision text not suitable for comparison: '" << hwRev << "', '" << fileRev << "'\n";
        return false;
    }
    char hwKey[4], fileKey[4], bad = 0;
    if (!NormaliseRevision(hwRev, hwKey, bad)) {
        m_Log << "Bad revision char: " << bad << '\n';
        return false;
    }
    if (!NormaliseRevision(fileRev, fileKey, bad)) {
        m_Log << "Bad minrev char: " << bad << '\n';
        return false;
    }
    // Byte comparison: a space ranks below letters and digits. For example, hardware " B03"
    // against file " C01" fails at 'B' < 'C', while "AB12" passes against " C01".
    if (std::memcmp(hwKey, fileKey, 4) < 0) {
        m_Log << "Hardware revision: " << std::string(hwKey, 4)
              << " is less than file minrev: " << std::string(fileKey, 4) << '\n';
        return false;
    }
    return true;
}

// Resets the geometry, reads the chip count on multi-chip loaders, then reads the sector size,
// domain size and module CRC. Each chip is then selected in turn for its size and fill byte, and
// the geometry is checked before anything is erased.
bool TFlashRun::getModuleDetails() {
    std::uint32_t v = 0;
    m_Chips = TModuleChips{};
    m_Chips.m_iChipCount = 1;
    if (multiChip()) {
        if (read16(objChipCount, v) != 0)
            return false;
        // More chips than the run keeps, or none: nothing to flash safely.
        if (v == 0 || v > static_cast<std::uint32_t>(kMaxChips)) {
            m_Log << "Chip count not supported: " << v << '\n';
            return false;
        }
        m_Chips.m_iChipCount = static_cast<std::uint16_t>(v);
    }
    if (read32(objSectorSizeM1, m_iSectorSizeM1) != 0 || read32(objDomainSize, m_iDomainSize) != 0 ||
        read32(objModuleCrc, m_iModuleCrc) != 0)
        return false;
    m_Log << "Module CRC: " << m_iModuleCrc << '\n';
    for (unsigned chip = 0; chip < m_Chips.m_iChipCount; ++chip) {
        if (multiChip())
            write16(objChipSelect, chip);
        if (read16(objChipSizeKiB, v) != 0)
            return false;
        m_Chips.m_iSizeKiB[chip] = static_cast<std::uint16_t>(v);
        if (read8(objChipFillByte, v) != 0)
            return false;
        m_Chips.m_iFillByte[chip] = static_cast<std::uint8_t>(v);
    }
    // A geometry the domain buffer or the sector walk cannot take is refused
    // here, before anything is erased.
    if (m_iDomainSize <= kDomainHeader || m_iDomainSize > kDomainBufferSize) {
        m_Log << "Domain size not supported: " << m_iDomainSize << '\n';
        return false;
    }
    // Worked in 64 bits so that a reported 0xFFFFFFFF gives 2^32 and is refused instead of
    // wrapping to 0. For example, a 256 KiB chip (262144 bytes) with 4096-byte sectors holds 64
    // whole sectors.
    const std::uint64_t sectorSize = std::uint64_t(m_iSectorSizeM1) + 1;
    for (unsigned chip = 0; chip < m_Chips.m_iChipCount; ++chip) {
        const std::uint64_t chipBytes = std::uint64_t(m_Chips.m_iSizeKiB[chip]) * 1024u;
        if (sectorSize > 0xFFFFFFFFu || chipBytes % sectorSize != 0) {
            // As the module reports it: sector size minus 1, plus 1 (0 when it wraps).
            m_Log << "Sector size not supported: " << static_cast<std::uint32_t>(sectorSize) << '\n';
            return false;
        }
    }
    return true;
}

// Walks the image byte by byte into the domain buffer, sending a chunk when it is full or a sector
// ends. The first chunk of a sector clears the loader's sector buffer and, on multi-chip loaders,
// sets the sector address. At a sector's end the module's CRC must match the local one; the first
// sector also erases the chip, and each sector is then programmed.
bool TFlashRun::writeChipImage(unsigned chip) {
    if (multiChip()) {
        const int r = write16(objChipSelect, chip);
        if (r != 0) {
            m_Log << "Failed to select chip: " << chip << ", rslt: " << r << '\n';
            return false;
        }
    }
    const std::vector<std::uint8_t>& image = m_File.m_Image;
    const std::uint32_t size = static_cast<std::uint32_t>(image.size());
    const std::uint32_t sectorSize = m_iSectorSizeM1 + 1;
    // For example, a 128-byte domain leaves 122 data bytes per transfer.
    const std::uint32_t chunkMax = m_iDomainSize - kDomainHeader;
    const std::uint32_t chipBase = m_File.m_iChipBase;
    std::uint32_t sector = 0;
    std::uint32_t sectorStart = 0;
    bool firstChunk = true;
    std::uint32_t chunkOffset = 0;
    m_iDomainCount = 0;
    // The offset is sent high word first, each word little-endian; for example, 0x00012345 gives
    // 01 00 45 23.
    auto setDomainOffset = [&](std::uint32_t offset) {
        m_Domain[2] = static_cast<std::uint8_t>(offset >> 16);
        m_Domain[3] = static_cast<std::uint8_t>(offset >> 24);
        m_Domain[4] = static_cast<std::uint8_t>(offset);
        m_Domain[5] = static_cast<std::uint8_t>(offset >> 8);
    };
    setDomainOffset(0);
    // An empty image sends nothing and counts as written.
    if (size == 0)
        return true;

    for (std::uint32_t offset = 0; offset < size;) {
        m_Domain[kDomainHeader + m_iDomainCount++] = image[offset++];
        // A chunk ends early at each sector boundary. For example, with 4096-byte sectors and
        // 122-byte chunks, a sector takes 33 full chunks and one of 70.
        const bool sectorEnd = offset % sectorSize == 0;
        if (!sectorEnd && m_iDomainCount < chunkMax)
            continue;

        if (firstChunk) {
            if (stopRequested())
                return false;
            firstChunk = false;
            // Remembered so the sector's CRC and address are taken from its first byte.
            sectorStart = chunkOffset;
            // The settle runs whatever the result, before the result is checked.
            const int r = write8(objSectorClear, kStart);
            settle();
            if (r != 0) {
                m_Log << "Failed to clear sector buffer, rslt: " << r << '\n';
                return false;
            }
            if (multiChip()) {
                const std::uint32_t address = chipBase + sectorStart;
                if (address < kLowestSectorAddress && !m_bSkipChk) {
                    m_Log << "Bad memory access: 0x" << std::hex << address << std::dec << '\n';
                    return false;
                }
                const int ra = write32(objSectorAddress, address);
                if (ra != 0) {
                    m_Log << "Failed to set sector start address: " << chunkOffset << ", rslt: " << ra << '\n';
                    return false;
                }
            }
        }

        // A dry run sends no data, CRC, erase or program commands. Since firstChunk is reset only
        // below, it clears and addresses just the first sector.
        if (!m_bDryRun) {
            const int r = writeDomain();
            if (r != 0) {
                m_Log << "Failed to write domain data at indx: " << chunkOffset << ", rslt: " << r << '\n';
                return false;
            }
            if (sectorEnd) {
                write8(objSectorCrcStart, kStart);
                // The sector's length, capped by the image end.
                const std::uint32_t length = std::min(sectorSize, size - sectorStart);
                const std::uint32_t crc = TCrc32::Of(image.data() + sectorStart, length);
                settle();
                std::uint32_t moduleCrc = 0;
                read32(objSectorCrc, moduleCrc);
                m_Log << "chip: " << chip << ", sect: " << sector << ", addr: 0x" << std::hex
                      << (chipBase + sectorStart) << std::dec;
                // Both CRCs are logged as signed 32-bit numbers.
                if (moduleCrc != crc) {
                    m_Log << ", CRC failed, expected: " << static_cast<std::int32_t>(crc)
                          << ", got: " << static_cast<std::int32_t>(moduleCrc) << '\n';
                    return false;
                }
                m_Log << ", CRC ok: " << static_cast<std::int32_t>(crc) << '\n';

                // The erase waits until the first sector's data is in the loader and its CRC
                // checks out.
                if (sector == 0) {
                    // The erase is the first write that changes the flash, so
                    // a stop that came while the first sector's buffer filled
                    // still leaves it as it was.
                    if (stopRequested())
                        return false;
                    m_Log << "chip: " << chip << ", erasing\n";
                    // The status is zeroed before a command so that a done status left from an
                    // earlier one is not taken as this command's end.
                    int r5 = write16(objCommandStatus, 0);
                    if (r5 == 0) {
                        // Set once the status write succeeds, before the erase's own result is
                        // known, so any later stop reports the step's code.
                        m_bFlashChanged = true;
                        r5 = write8(objEraseChip, kStart);
                    }
                    if (r5 != 0) {
                        m_Log << "Failed to erase chip: " << chip << ", rslt: " << r5 << '\n';
                        return false;
                    }
                    if (multiChip())
                        waitBusy();
                    else
                        waitProgramDone();
                }
                int r7 = write16(objCommandStatus, 0);
                if (r7 == 0)
                    r7 = write8(objProgramSector, kStart);
                if (r7 != 0) {
                    m_Log << "Failed to write chip: " << chip << ", sect: " << sector << ", rslt: " << r7 << '\n';
                    return false;
                }
                waitProgramDone();
                // The rest of the image holds only the fill byte: the erase
                // already left it so.
                if (offset > m_File.m_iHighestOffset)
                    return true;
                ++sector;
                firstChunk = true;
                flush();
            }
        }
        // The next chunk starts where this one ended, and the header offset is set to match.
        m_iDomainCount = 0;
        chunkOffset = offset;
        setDomainOffset(offset);
    }
    return true;
}

// Asks each chip for its CRC; multi-chip loaders compute it first, and a stuck computation is
// nudged with a sector CRC start. The chip CRCs are summed modulo 2^32 and compared with the sum
// loadChipImage built from the images. A real run then writes the sum as the module CRC and reads
// it back.
bool TFlashRun::testImageCrc() {
    m_iFlashCrcSum = 0;
    for (unsigned chip = 0; chip < m_Chips.m_iChipCount; ++chip) {
        if (multiChip()) {
            write16(objChipSelect, chip);
            // Up to kCrcAttempts starts; after the last one the CRC is read whether or not the
            // module finished.
            for (int attempt = 0; attempt < kCrcAttempts; ++attempt) {
                write32(objChipCrc, kStart);
                if (waitBusy()) {
                    Sleep(kPollMs);
                    break;
                }
                m_Log << "recovering from stuck task.\n";
                write8(objSectorCrcStart, kStart);
                if (waitBusy())
                    Sleep(kPollMs);
            }
        }
        std::uint32_t crc = 0;
        const int r = read32(objChipCrc, crc);
        if (r != 0) {
            m_Log << "failed to read module CRC after programming, rslt: " << r << '\n';
            return false;
        }
        m_iFlashCrcSum += crc;
    }
    // Both sums wrap the same way, so equal images give equal sums.
    if (m_iFlashCrcSum != m_iImageCrcSum) {
        m_Log << "flash CRC: " << m_iFlashCrcSum << " doesn't match image CRC: " << m_iImageCrcSum << '\n';
        return false;
    }
    if (m_bDryRun) {
        m_Log << "flash CRC matches image CRC: " << m_iImageCrcSum << '\n';
    } else {
        m_Log << "setting new module CRC: " << m_iImageCrcSum << '\n';
        const int r = write32(objModuleCrc, m_iImageCrcSum);
        settle();
        if (r != 0) {
            m_Log << "Failed to set new CRC in module, rslt: " << r << '\n';
            return false;
        }
    }
    const int r = read32(objModuleCrc, m_iModuleCrc);
    if (r != 0) {
        m_Log << "Failed to read CRC from primary SROM, rslt: " << r << '\n';
        return false;
    }
    // How the module stores its CRC is the firmware's business: a different
    // value read back is worth a warning, but the image itself checked out,
    // and the run must still stop the PDOs and restart the application.
    if (!m_bDryRun && m_iModuleCrc != m_iImageCrcSum)
        m_Log << "Warning: module CRC read back: " << m_iModuleCrc << " doesn't match new CRC: " << m_iImageCrcSum
              << '\n';
    return true;
}

// Both reads are optional: a failure only leaves out that line.
void TFlashRun::logVersions(const char* arrow) {
    std::string text;
    if (readText(objDeviceName, text) == 0)
        m_Log << arrow << "Node " << std::setw(2) << unsigned(m_iNode) << "     Name: " << text << '\n';
    if (readText(objFirmwareVersion, text) == 0)
        m_Log << arrow << "Firmware Version: " << text << '\n';
}

// A failure while the board is held gets a try at returning a dry run to its application, but not
// when the failing step was that reboot. Advice is then chosen from where the module answers.
int TFlashRun::run(const std::string& fileName) {
    const int result = runSteps(fileName);
    if (result != ErrNone && m_hBoard != 0) {
        if (result != ErrBootApp)
            returnToApplication();
        adviseAfter(result);
    }
    return result;
}

// Steps in order; each failure logs one line and returns its code at once, leaving the board
// handle for run()'s recovery.
int TFlashRun::runSteps(const std::string& fileName) {
    if (fileName.empty()) {
        m_Log << "Invalid file path!\n";
        return ErrInputFile;
    }
    if (!m_File.open(fileName)) {
        m_Log << "Failed to open input file: " << fileName << '\n';
        return ErrInputFile;
    }
    flush();

    // The library is loaded on first use; without it there is no board.
    if (!m_Library.Load()) {
        m_Log << "Failed to load CAN library: " << m_Library.ErrorText().toStdString() << '\n';
        m_Log << "Failed to get board handle, rslt: " << -1 << '\n';
        return ErrBoardHandle;
    }
    // A zero handle counts as failure even when the call reports success.
    const std::int16_t rBoard = m_Lib.ZV_InitBoard(&m_hBoard, 0, 0, 0, 0);
    if (rBoard != 0 || m_hBoard == 0) {
        m_Log << "Failed to get board handle, rslt: " << rBoard << '\n';
        return ErrBoardHandle;
    }
    flush();

    // Other clients on the board are reported, but the run goes on.
    const int clients = m_Lib.ZV_Clients(m_hBoard);
    if (clients > 0)
        m_Log << std::setw(2) << clients << " other ZVCan client" << (clients == 1 ? " " : "s ")
              << "detected, proceeding anyways!\n";
    flush();

    std::int16_t r = m_Lib.ZV_AddNode(m_hBoard, m_iNode, 401, 0, 500, 3);
    if (r != 0) {
        m_Log << "Failed to add node: " << unsigned(m_iNode) << ", rslt: " << r << '\n';
        return ErrAddNode;
    }
    r = m_Lib.ZV_SearchNode(m_hBoard, m_iNode);
    if (r != 0) {
        m_Log << "Failed to find node: " << unsigned(m_iNode) << ", rslt: " << r << '\n';
        return ErrSearchNode;
    }
    flush();

    std::string text;
    logVersions("<-");
    // Unlike the name and firmware lines, the hardware version must read, or the run stops.
    if (const int rv = readText(objHardwareVersion, text); rv != 0) {
        m_Log << "Failed to get version info before flashing, rslt: " << rv << '\n';
        return ErrVersionBefore;
    }
    m_Log << "<-Hardware Version: " << text << '\n';
    flush();

    m_Log << "Reading  hex file: " << fileName << '\n';
    // The scan comes before the compatibility check, which reads the file's information keys.
    if (!m_File.scanFirmwareFile()) {
        m_Log << "Failed reading input file!\n";
        return ErrHexFile;
    }
    m_File.findInfoKeys();
    if (m_bVerbose) {
        m_File.writeInternalInfo(m_Log);
        m_File.writeExternalInfo(m_Log);
    }
    flush();

    if (m_bSkipChk) {
        m_Log << "Skipping hardware compatibility check.\n";
    } else if (!checkCompatibility()) {
        m_Log << "Failed hardware compatibility check!\n";
        return ErrCompatibility;
    }
    flush();

    // Both reboots need the key: a setting that holds none stops the run
    // before anything in the module changes.
    if (std::string keyError; !ReadLoaderRebootKey(m_iRebootKey, keyError)) {
        m_Log << keyError << '\n';
        return ErrCanLoader;
    }
    // The last stop point before the module leaves its application; nothing in the flash has
    // changed yet.
    if (stopRequested())
        return stoppedAt(ErrCanLoader);
    if (m_bRebootToLoader) {
        m_Log << "Rebooting into CanLoader,\n";
        flush();
        if (!rebootModule(true)) {
            if (m_bStopLogged)
                return stoppedAt(ErrCanLoader);
            m_Log << "Failed to reboot to CanLoader!\n";
            // A loader refuses the key when it has no valid application to
            // start, as a flash that stopped half-way leaves it; its own test
            // object still answers. Such a module is flashed without the
            // reboot into its loader.
            if (m_bRebootRefused && answersAsLoader())
                m_sAdvice = kAlreadyInLoaderAdvice;
            return ErrCanLoader;
        }
        // After the reboot into the loader, and before the geometry reads.
        Sleep(kAfterRebootMs);
    }
    flush();

    if (!getModuleDetails()) {
        m_Log << "Failed to get details from module!\n";
        return ErrGetDetails;
    }
    flush();

    if (!startPdos()) {
        m_Log << "Failed to start PDOs on node: " << unsigned(m_iNode) << '\n';
        return ErrStartPDOs;
    }
    flush();

    // The programming time is measured from here, in the library's seconds.
    const double started = m_Lib.ZV_TimeStamp();
    m_Log << "Building processor image,\n";
    m_iImageCrcSum = 0;
    // Each chip's image is built and written before the next, and loadChipImage adds each image's
    // CRC to m_iImageCrcSum.
    for (unsigned chip = 0; chip < m_Chips.m_iChipCount; ++chip) {
        if (!m_File.loadChipImage(chip, m_Chips, m_iImageCrcSum)) {
            m_Log << "Failed to load address space for chip: " << chip << '\n';
            return ErrFillingSpace;
        }
        if (!writeChipImage(chip)) {
            // A stop before the erase leaves the flash as it was and reports so.
            if (m_bStopLogged && !m_bFlashChanged)
                return StoppedBeforeAnyChange;
            m_Log << "Failed to write address space for chip: " << chip << '\n';
            return ErrWritingSpace;
        }
        flush();
    }
    flush();

    warnUnplacedBytes();
    flush();

    // A dry run whose CRC check failed still stops the PDOs and reboots, then returns
    // ErrTestingCRC at the end.
    bool dryRunFailed = false;
    m_Log << "Testing CRC, \n";
    if (testImageCrc()) {
        const double seconds = m_Lib.ZV_TimeStamp() - started;
        m_Log << "Programming successful in " << std::fixed << std::setprecision(3) << seconds << std::defaultfloat
              << std::setprecision(6) << " seconds.\n";
    } else if (!m_bDryRun) {
        m_Log << "failed testing CRC!\n";
        return ErrTestingCRC;
    } else {
        dryRunFailed = true;
    }
    flush();

    if (!stopPdos()) {
        m_Log << "Failed to stop PDOs on node: " << unsigned(m_iNode) << '\n';
        return ErrStopPDOs;
    }
    flush();

    // The last stop point, after programming and before the reboot into the application.
    if (m_bBootApp && stopRequested())
        return stoppedAt(ErrBootApp);
    if (m_bBootApp) {
        m_Log << "Rebooting into application,\n";
        flush();
        if (!rebootModule(false)) {
            m_Log << "Failed to reboot to application!\n";
            return ErrBootApp;
        }
        // From here the module is no longer counted as left in the loader by this run.
        m_bInLoaderByThisRun = false;
    }
    flush();

    // The application gets two seconds before its versions are read.
    Sleep(kAfterRebootMs);
    logVersions("->");
    if (const int rv = readText(objHardwareVersion, text); rv != 0) {
        m_Log << "Failed to get version after flashing, rslt: " << rv << '\n';
        return ErrVersionAfter;
    }
    m_Log << "->Hardware Version: " << text << '\n';
    flush();

    // Zeroing the handle means run() skips recovery, including for a dry run returning
    // ErrTestingCRC.
    m_Lib.ZV_ReleaseBoard(m_hBoard);
    m_hBoard = 0;
    if (m_bVerbose && m_iRetries != 0)
        m_Log << "Retries: " << m_iRetries << '\n';
    flush();
    return dryRunFailed ? ErrTestingCRC : ErrNone;
}

} // namespace

// Starts from the default key; a missing value keeps it and succeeds. A value that is not an
// integer, or a read that throws, fails with a message naming the setting.
bool ReadLoaderRebootKey(std::uint32_t& key, std::string& error) {
    key = kDefaultLoaderRebootKey;
    const QString where =
        QString::fromLatin1(kBurnixRegistryKey) + QLatin1Char('\\') + QString::fromLatin1(kLoaderRebootKeyValue);
    try {
        const platform::RegistryStore hive(platform::RegHive::LocalMachine);
        const std::optional<platform::RegValue> value =
            hive.ReadValue(QString::fromLatin1(kBurnixRegistryKey), QString::fromLatin1(kLoaderRebootKeyValue));
        if (!value)
            return true;
        if (value->Type != platform::RegValueType::Integer) {
            error = "Loader reboot key setting " + where.toStdString() + " is not a 32-bit integer.";
            return false;
        }
        key = static_cast<std::uint32_t>(value->Integer);
        return true;
    } catch (const std::exception& e) {
        error = "Failed to read the loader reboot key setting " + where.toStdString() + ": " + e.what();
        return false;
    }
}

namespace {

// One library instance per process, created on first use and shared by every run.
flashtool::TNodaraLibrary& Library() {
    static platform::ProcessWide<flashtool::TNodaraLibrary> slot(
        [] { return std::make_unique<flashtool::TNodaraLibrary>(); });
    return slot.Ref();
}

// One log stream per process; ResetLogStream replaces it through this slot.
platform::ProcessWide<TLogStream>& LogStreamSlot() {
    static platform::ProcessWide<TLogStream> slot([] { return std::make_unique<TLogStream>(); });
    return slot;
}

} // namespace

TLogStream::TLogStream() : std::ostream(&m_Buffer) {}

// Each single character is appended, then any complete lines are handed on; EOF appends nothing.
TLogStream::TBuffer::int_type TLogStream::TBuffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        Text += traits_type::to_char_type(c);
        HandOnLines();
    }
    return traits_type::not_eof(c);
}

// The whole block is appended before complete lines are handed on.
std::streamsize TLogStream::TBuffer::xsputn(const char* s, std::streamsize n) {
    Text.append(s, static_cast<std::size_t>(n));
    HandOnLines();
    return n;
}

// Hands on only when the buffered text ends in a newline, so "a\nb" waits until a later newline.
// All complete lines then go out in one call.
void TLogStream::TBuffer::HandOnLines() {
    if (!Forward || Text.empty() || Text.back() != '\n')
        return;
    // Taken before it is handed on: a callback that writes to the log again
    // adds after it.
    const std::string lines = std::move(Text);
    Text.clear();
    Forward(lines.c_str());
}

TLogStream& logStream() { return LogStreamSlot().Ref(); }
void ResetLogStream() { LogStreamSlot().Reset(); }

// Sends whatever is still buffered to the callback, or to qDebug when there is none, then empties
// the stream and clears its error state.
void flushLog(TOutputCallback output) {
    TLogStream& log = logStream();
    const std::string text = log.str();
    if (!text.empty()) {
        if (output)
            output(text.c_str());
        else
            qDebug().noquote() << QString::fromStdString(text);
    }
    log.str(std::string());
    log.clear();
}

// Clears the log, forwards complete lines to output during the run, then stops forwarding and
// flushes the remainder. Advice is copied out only when a pointer is given.
int flashModule(std::uint32_t flags, int node, const std::string& file, TOutputCallback output, std::uint8_t dryRun,
                std::string* advice) {
    TLogStream& log = logStream();
    log.str(std::string());
    log.clear();
    log.ForwardLines(output);
    TFlashRun run(Library(), log, output, flags, static_cast<std::uint8_t>(node), dryRun != 0);
    const int result = run.run(file);
    log.ForwardLines(nullptr);
    flushLog(output);
    if (advice)
        *advice = run.advice();
    return result;
}

// Names the codes 0 to 17 in order; for example, 8 gives "ErrCanLoader" and 17
// "StoppedBeforeAnyChange".
const char* errorName(int code) {
    static const char* const kNames[] = {
        "ErrNone",          "ErrInputFile",    "ErrBoardHandle",         "ErrAddNode",    "ErrSearchNode",
        "ErrVersionBefore", "ErrHexFile",      "ErrCompatibility",       "ErrCanLoader",  "ErrGetDetails",
        "ErrStartPDOs",     "ErrFillingSpace", "ErrWritingSpace",        "ErrTestingCRC", "ErrStopPDOs",
        "ErrBootApp",       "ErrVersionAfter", "StoppedBeforeAnyChange",
    };
    // Negative codes and those past the table get the generic name.
    if (code < 0 || code >= static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return "Unknown Error";
    return kNames[code];
}
