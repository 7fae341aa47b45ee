// The command line is ignored on purpose: the program is given files only by
// dropping them on its window.
#include "ui/main_window.h"

int main() { return pagewash::RunMainWindow(); }
