#pragma once
// The host's sample chamber as the host application reports it: a command
// starts an operation that shows its running status for a while and then
// settles in its final one, and the chamber pressure moves toward what the
// operation leaves behind. Commands and statuses are different lists: the
// command to pump to high vacuum (5) runs as "HiVacStart" (6) and ends in
// "HiVac" (7), never in status 5, which is "Venting".

#include <QtGlobal>

namespace standin {

class THostChamber {
public:
    // How long an operation runs before its final status.
    static constexpr qint64 kOperationMs = 10000;
    // The pressure units the host answers with (torr).
    static constexpr int kPressureUnits = 0;

    // Starts the operation of a chamber command (the host's command list,
    // seal immediately 0 .. pump to high vacuum 5); false for any other
    // number, which leaves the chamber as it was.
    bool Command(int command, qint64 nowMs);
    int Status(qint64 nowMs);
    double Pressure(qint64 nowMs);

private:
    void Advance(qint64 nowMs);

    int m_status = 3; // sealed
    int m_finalStatus = 3;
    double m_pressure = 5.0;
    double m_startPressure = 5.0;
    double m_targetPressure = 5.0;
    qint64 m_startMs = 0;
    bool m_running = false;
};

} // namespace standin
