// The CAN library stand-in as the back-ends load it, started afresh for a
// test: a new simulated network whose modules move only with the manual clock.

#pragma once

#include "he3hardware/can_driver.h"
#include "platform/clock.h"
#include "standins/nodara/testing/nodara_sim_control.h"

#include <gtest/gtest.h>
#include <memory>

namespace can_testing {

inline std::int64_t ManualMs() { return platform::Clock().MonotonicMs(); }

// Forgets the process's CAN device, so the next one loads the fresh network.
inline void StartFreshSimulation(std::unique_ptr<nodara_testing::SimControl>& sim) {
    qunsetenv("NODARA_SIM_DIR");
    ResetTheCANDevice();
    sim = std::make_unique<nodara_testing::SimControl>(CAN_Device::LibraryPath());
    ASSERT_EQ(sim->Reset(), 0);
    sim->SetClock(&ManualMs);
}

} // namespace can_testing
