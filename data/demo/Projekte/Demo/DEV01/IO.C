#include "IO.H"

void io(void) {}
