#pragma once
// The configuration reader's notices on screen, as the console shows them:
// a missing installation ends the program with its message, an invalid host
// parameter list is a plain message, a missing or refused file a warning.

#include "console/he3_configuration.h"

void ShowHe3ConfigurationNotice(const THe3ConfigurationNotice& notice);
