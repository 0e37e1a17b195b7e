/*
 * trxversion: opens the link to the target board, prints the firmware's RPC
 * and MAC versions and closes the link. Written in C on purpose: it is also
 * the proof that the libraries' chief headers serve C programs. The transport
 * is reached through remcall.h as well, for its cadence.
 */
#include <remcall/remcall.h>

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { EXIT_USAGE = 2 }; /* the command line was wrong */

static const char usage[] =
    "usage: trxversion [options]\n"
    "Opens the link to the TRX5590 target board, prints the RPC and MAC versions\n"
    "of its firmware and closes the link. Exits with 0 when the versions were\n"
    "read, 1 when the board could not be opened or did not answer.\n"
    "\n"
    "options:\n"
    "  --board NAME  open the board NAME (a serial, or a place as --list shows\n"
    "                it) instead of the first; without it TRX5590_BOARD names it\n"
    "  --list        print one line per present board instead: name, serial,\n"
    "                place, release, simulated or real, in use or free\n"
    "                (tab-separated; '-' for no serial); exits 1 when there is none\n"
    "  --fast-link   talk to the board at the link's fast cadence\n"
    "  --help        this text\n"
    "  --version     print the program's version and exit\n";

enum request { SERVE, HELP, VERSION, LIST };

/* The program's options: what to do, or -1 after naming what is wrong.
 * *fast_link tells whether --fast-link was given, *board the --board value
 * (NULL without one). */
static int parse_options(int argc, char **argv, int *fast_link, const char **board)
{
    enum { OPT_VERSION = 256, OPT_FAST_LINK, OPT_BOARD, OPT_LIST };
    static const struct option options[] = {
        {"board", required_argument, NULL, OPT_BOARD},   {"list", no_argument, NULL, OPT_LIST},
        {"fast-link", no_argument, NULL, OPT_FAST_LINK}, {"help", no_argument, NULL, 'h'},
        {"version", no_argument, NULL, OPT_VERSION},     {NULL, 0, NULL, 0},
    };
    int request = SERVE;
    int list = 0;
    int c;
    *fast_link = 0;
    *board = NULL;
    opterr = 0; /* reported once, below */
    while ((c = getopt_long(argc, argv, ":h", options, NULL)) != -1) {
        switch (c) {
        case 'h': request = HELP; break;
        case OPT_VERSION: request = VERSION; break;
        case OPT_FAST_LINK: *fast_link = 1; break;
        case OPT_LIST: list = 1; break;
        case OPT_BOARD:
            if (!optarg[0]) {
                fprintf(stderr, "trxversion: --board needs a name (try --list)\n");
                return -1;
            }
            *board = optarg;
            break;
        case ':':
            fprintf(stderr, "trxversion: %s needs a value (try --help)\n", argv[optind - 1]);
            return -1;
        default: {
            /* optopt holds an unknown short option, or the code of a known
             * long one that was given a value it does not take (past the
             * word, so that word is the one before optind). */
            const char *word = argv[optind - 1];
            const int len = (int)strcspn(word, "=");
            if (optopt >= 256 || optopt == 'h')
                fprintf(stderr, "trxversion: %.*s takes no value (try --help)\n", len, word);
            else if (optopt)
                fprintf(stderr, "trxversion: unknown option '-%c' (try --help)\n", optopt);
            else
                fprintf(stderr, "trxversion: unknown option '%.*s' (try --help)\n", len, word);
            return -1;
        }
        }
    }
    if (optind < argc) {
        fprintf(stderr, "trxversion: unexpected argument '%s' (try --help)\n", argv[optind]);
        return -1;
    }
    if (list && *board) {
        fprintf(stderr, "trxversion: --list lists every board; it takes no --board\n");
        return -1;
    }
    return request == SERVE && list ? LIST : request;
}

/* One line per present board; 1 when there is none. */
static int list_boards(void)
{
    int count = PlUsbListBoards(NULL, 0);
    if (count > 0) {
        PL_USB_BOARD_INFO *boards = calloc((size_t)count, sizeof *boards);
        if (!boards) {
            fprintf(stderr, "trxversion: out of memory\n");
            return EXIT_FAILURE;
        }
        /* Boards may have come or gone since the count. */
        int got = PlUsbListBoards(boards, count);
        if (got < count)
            count = got;
        for (int i = 0; i < count; ++i)
            printf("%s\t%s\t%s\t0x%04X\t%s\t%s\n", boards[i].name,
                   boards[i].serial[0] ? boards[i].serial : "-", boards[i].place,
                   (unsigned)boards[i].release, boards[i].simulated ? "simulated" : "real",
                   boards[i].in_use ? "in use" : "free");
        free(boards);
    }
    if (count <= 0) {
        fprintf(stderr, "trxversion: no board present\n");
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

int main(int argc, char **argv)
{
    int fast_link = 0;
    const char *board = NULL;
    switch (parse_options(argc, argv, &fast_link, &board)) {
    case SERVE: break;
    case LIST: return list_boards();
    case HELP: fputs(usage, stdout); return EXIT_SUCCESS;
    case VERSION: printf("trxversion %s\n", TRX_VERSION); return EXIT_SUCCESS;
    default: return EXIT_USAGE;
    }

    if (fast_link && PlUsbSetCadence(PL_USB_CADENCE_FAST) != PL_USB_OK) {
        char why[256];
        PlUsbGetErrorMessage(sizeof why, why);
        fprintf(stderr, "trxversion: %s\n", why);
        return EXIT_FAILURE;
    }

    if (board && PlUsbSelectBoard(board) != PL_USB_OK) {
        char why[256];
        PlUsbGetErrorMessage(sizeof why, why);
        fprintf(stderr, "trxversion: %s\n", why);
        return EXIT_FAILURE;
    }

    if (!rpc_initialise(NULL, NULL))
        return EXIT_FAILURE; /* the library has already shown why */

    uint16_t version = mac_get_sw_version();
    int ok = version != 0xFFFF;
    if (ok)
        printf("Target S/W RPC version 0x%02X, MAC version 0x%02X\n", version >> 8, version & 0xFF);

    if (!rpc_shutdown())
        ok = 0;
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
