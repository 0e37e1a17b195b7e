/*
 * trxversion: opens the link to the target board, prints the firmware's RPC
 * and MAC versions and closes the link. Written in C on purpose: it is also
 * the proof that the libraries' chief headers serve C programs.
 */
#include <remcall/remcall.h>

#include <stdio.h>

int main(void)
{
    if (!rpc_initialise(NULL, NULL))
        return 1; /* the library has already shown why */

    uint16_t version = mac_get_sw_version();
    int ok = version != 0xFFFF;
    if (ok)
        printf("Target S/W RPC version 0x%02X, MAC version 0x%02X\n", version >> 8, version & 0xFF);

    if (!rpc_shutdown())
        ok = 0;
    return ok ? 0 : 1;
}
