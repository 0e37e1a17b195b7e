/*
 * eeprom_dump: a program of one's own on libremcall. Opens the link to the
 * TRX5590 target board, prints its firmware versions and the first words of
 * its EEPROM, and closes the link. It only reads. Build it with
 *
 *     cc -o eeprom_dump eeprom_dump.c $(pkg-config --cflags --libs remcall)
 *
 * and run it with a board plugged in, or with boardsim serving one.
 */
#include <remcall/remcall.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#define WORDS 4

int main(void)
{
    uint16_t version;
    int ok;
    unsigned i;

    /* Without a window, the library's "RPC error" boxes go to stderr. */
    if (!rpc_initialise(NULL, NULL))
        return EXIT_FAILURE;

    version = mac_get_sw_version();
    ok = version != 0xFFFF;
    if (ok) {
        printf("firmware RPC version 0x%02X, MAC version 0x%02X\n", version >> 8, version & 0xFF);
        for (i = 0; i < WORDS; ++i) {
            const uint16_t address = (uint16_t)(4 * i);
            printf("EEPROM 0x%04X: 0x%08" PRIX32 "\n", address, dd_read_ee_word(address));
        }
    }

    if (!rpc_shutdown())
        ok = 0;
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
