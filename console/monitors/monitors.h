#pragma once
// Every monitor of the console's state tree, grouped by the levels that own them.

#include "console/monitors/circulation_monitors.h"
#include "console/monitors/hightemp_monitors.h"
#include "console/monitors/lowtemp_monitors.h"
#include "console/monitors/setpoint_monitors.h"
#include "console/monitors/standby_monitors.h"
#include "console/monitors/startup_monitors.h"
