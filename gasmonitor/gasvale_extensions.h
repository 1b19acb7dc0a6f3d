#pragma once
// Registers the factory of every script extension the gas monitor has, under
// its link name (scripting/script_extension_classes.h). Both the program and
// the headless wizard runner call it at start-up; a new extension adds its
// one line to RegisterGasvaleExtensions. A link name that no extension class
// has raises: the program shows the error and does not start without the
// extension.

void RegisterGasvaleExtensions();
