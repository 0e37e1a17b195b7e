"""python3 -m trx5590 list | version [--board NAME] [--fixed-cadence]"""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

import trx5590


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m trx5590", description="The TRX5590 board from the command line."
    )
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser(
        "list",
        help="list the boards present, one a line: name, serial, place, release, "
        "simulated or real, in use or free",
    )
    version = commands.add_parser("version", help="print the board's firmware versions")
    version.add_argument(
        "--board",
        metavar="NAME",
        help="the board to open, as list names it (default: TRX5590_BOARD, else the first)",
    )
    version.add_argument(
        "--fixed-cadence", action="store_true", help="open the link at the fixed cadence"
    )
    args = parser.parse_args(argv)
    try:
        if args.command == "list":
            boards = trx5590.list_boards()
            for b in boards:
                print(
                    f"{b.name}\t{b.serial or '-'}\t{b.place}\t0x{b.release:04X}\t"
                    f"{'simulated' if b.simulated else 'real'}\t{'in use' if b.in_use else 'free'}"
                )
            if not boards:
                print("trx5590: no board present", file=sys.stderr)
                return 1
            return 0
        with trx5590.open(args.board, fast=not args.fixed_cadence) as board:
            word = board.version
        print(f"Target S/W RPC version 0x{word >> 8:02X}, MAC version 0x{word & 0xFF:02X}")
        return 0
    except trx5590.Error as e:
        print(f"trx5590: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
