#!/usr/bin/env python3
"""Writes a stored Zip archive whose entries all have one name.

Every entry is "same.txt" holding its own index as text, so that each one
expanded can be told apart from the others; the archive expands to
same.txt, same.1.txt, ... same.(COUNT-1).txt in its folder.

Usage: make_zip.py OUTPUT.zip [COUNT]      (COUNT default 20000)
"""
import sys
import warnings
import zipfile


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    output = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    # zipfile warns at each repeated name; repeating the name is the point.
    warnings.simplefilter("ignore", UserWarning)
    with zipfile.ZipFile(output, "w", compression=zipfile.ZIP_STORED) as archive:
        for index in range(count):
            info = zipfile.ZipInfo("same.txt", date_time=(2020, 1, 1, 0, 0, 0))
            archive.writestr(info, f"entry {index}\n")


if __name__ == "__main__":
    main()
