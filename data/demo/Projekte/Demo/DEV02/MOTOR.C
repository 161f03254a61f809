#include "MOTOR.H"

int g_nDrehzahl;

void motor(void) { g_nDrehzahl = 1500; }
