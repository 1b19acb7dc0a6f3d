#include "standins/tessaro/host_chamber.h"

#include <algorithm>
#include <cmath>

namespace standin {

namespace {

struct TOperation {
    int running;     // status while it runs
    int final;       // status once it is done
    double pressure; // what it leaves in the chamber; < 0: the pressure stays
};

// By command: seal immediately, purge and seal, vent and seal, pump
// continuously, vent continuously, pump to high vacuum.
constexpr TOperation kOperations[] = {
    {3, 3, -1.0},   // Sealed at once
    {4, 1, 5.0},    // Purging, then Purged: sealed under a little helium
    {5, 2, 760.0},  // Venting, then Vented & Sealed
    {8, 8, 0.01},   // Pumping, for as long as it is not told otherwise
    {9, 9, 760.0},  // Venting, for as long as it is not told otherwise
    {6, 7, 1.0e-5}, // HiVacStart, then HiVac
};

} // namespace

bool THostChamber::Command(int command, qint64 nowMs) {
    if (command < 0 || command >= int(std::size(kOperations)))
        return false;
    Advance(nowMs);
    const TOperation& op = kOperations[command];
    m_status = op.running;
    m_finalStatus = op.final;
    m_startPressure = m_pressure;
    m_targetPressure = op.pressure < 0 ? m_pressure : op.pressure;
    m_startMs = nowMs;
    m_running = true;
    return true;
}

int THostChamber::Status(qint64 nowMs) {
    Advance(nowMs);
    return m_status;
}

double THostChamber::Pressure(qint64 nowMs) {
    Advance(nowMs);
    return m_pressure;
}

void THostChamber::Advance(qint64 nowMs) {
    if (!m_running)
        return;
    const double f = std::clamp(double(nowMs - m_startMs) / double(kOperationMs), 0.0, 1.0);
    // Pressures change by factors: evenly on a logarithmic scale.
    m_pressure = m_startPressure * std::pow(m_targetPressure / m_startPressure, f);
    if (f >= 1.0) {
        m_pressure = m_targetPressure;
        m_status = m_finalStatus;
        m_running = false;
    }
}

} // namespace standin
