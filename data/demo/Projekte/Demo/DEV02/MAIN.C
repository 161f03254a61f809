#include "MAIN.H"
#include "MOTOR.H"

long g_lZaehler;
int g_nStatus;
char g_aPuffer[40];

int main(void) {
    for (;;) {
        ++g_lZaehler;
        motor();
    }
}
