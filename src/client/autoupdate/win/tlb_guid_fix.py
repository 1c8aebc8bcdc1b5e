#!/usr/bin/env python3
"""Makes sure a type library written by widl holds a GUID exactly.

    tlb_guid_fix.py <file.tlb> <GUID>...

widl 7 writes the last byte of some GUIDs of its GUID table wrongly (the
library identifier {4F431518-0A49-4653-99F5-90BDD98251FF} comes out ending
in 0x0D, so RegisterTypeLib would register another library). Each GUID is
looked for in its binary form; when only its first 15 bytes are there, the
16th is put right. Exit status 1 when a GUID is not found at all.
"""
import sys
import uuid


def main():
    path = sys.argv[1]
    data = bytearray(open(path, "rb").read())
    status = 0
    for text in sys.argv[2:]:
        want = uuid.UUID(text).bytes_le
        if data.find(want) >= 0:
            continue
        at = data.find(want[:15])
        if at < 0:
            print(f"{path}: {text} not found", file=sys.stderr)
            status = 1
            continue
        data[at + 15] = want[15]
    open(path, "wb").write(bytes(data))
    return status


if __name__ == "__main__":
    sys.exit(main())
