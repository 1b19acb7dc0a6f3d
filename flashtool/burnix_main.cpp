// Burnix, as installed: every wait of the flash procedure takes its real
// time, which a real module needs.

#include "flashtool/burnix_program.h"

int main(int argc, char** argv) { return BurnixMain(argc, argv); }
