#include "MAIN.H"
#include "MOTOR.H"

/* Special telegrams of the controller: their type numbers */
#define LICHT 3

long g_lZaehler;
int g_nStatus;
char g_aPuffer[40];

int main(void) {
    for (;;) {
        ++g_lZaehler;
        motor();
    }
}
