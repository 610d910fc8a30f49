#!/usr/bin/env python3
"""A label for each unit tarvik-cli provision verified: run by --on-verified, it reads the
event (JSON) from standard input and prints the unit's serial number and its bus address, as
ZPL (the language of Zebra label printers and their kin) or as plain text.

    tarvik-cli provision 1-9,A-Z --log batch.csv --units --on-verified \
        python3 label.py --to /dev/usb/lp0            # a printer on this PC
    ... --on-verified python3 label.py --lp zebra     # a CUPS queue (raw)
    ... --on-verified python3 label.py --text --to labels.txt

An exit code other than 0 (the printer gone, the queue refusing) makes the station ring twice
and wait for Enter, so that the unit without its label is not sent down the line.
"""
import argparse
import json
import subprocess
import sys

parser = argparse.ArgumentParser()
parser.add_argument("--to", help="a file or a printer device the label is appended to")
parser.add_argument("--lp", metavar="QUEUE", help="a print queue, through lp (raw)")
parser.add_argument("--text", action="store_true", help="plain text instead of ZPL")
args = parser.parse_args()

event = json.load(sys.stdin)
unit, address = event["unit"], event["address"]
if args.text:
    label = f"{unit}\taddress {address}\t{event['station']}\t{event['time']}\n"
else:
    # ^CI28: the fields are UTF-8 (a Cyrillic serial number prints as itself). A serial number
    # or an address holding ^ or ~ would be taken for the printer's own commands: every field
    # goes through ^FH, its _, ^ and ~ as hexadecimal.
    def field(text):
        return "^FH_^FD" + "".join(f"_{ord(c):02X}" if c in "_^~" else c for c in text) + "^FS"
    label = ("^XA^CI28"
             f"^FO30,30^A0N,40,40{field(unit)}"
             f"^FO30,90^A0N,60,60{field('address ' + address)}"
             f"^FO30,170^BCN,80,N{field(unit)}"
             "^XZ\n")
data = label.encode("utf-8")
if args.lp:
    sys.exit(subprocess.run(["lp", "-d", args.lp, "-o", "raw"], input=data).returncode)
with open(args.to, "ab") if args.to else sys.stdout.buffer as out:
    out.write(data)
