#!/usr/bin/env python3
"""Names the frames of a backtrace Wine's debugger printed for the stripped LorvOnline.exe
(windows_soak.sh keeps it as runs/NNNN/winedbg.txt), from a build of the same sources that keeps
its symbols: our functions with file and line (addr2line), Qt's and the C++ library's by name
(their static libraries carry no line tables). Both builds must place code alike: the same
compiler flags but -g and no -s, for example

  cmake -S . -B build/windows-symbols ...(the flags of scripts/windows_build.sh)... \\
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gdwarf-4 -DNDEBUG"
  cmake --build build/windows-symbols --target LorvOnline

(Wine's debugger reads DWARF 4, not GCC 12's default 5.) Check that both .text sections have
the same size (x86_64-w64-mingw32-objdump -h).

Usage: windows_backtrace.py UNSTRIPPED.exe winedbg.txt
"""
import bisect
import re
import subprocess
import sys

IMAGE_BASE = 0x140000000
FRAME = re.compile(r"^(=>| +)(\d+) 0x[0-9a-f]+ in lorvonline \(\+0x([0-9a-f]+)\)")
OTHER_FRAME = re.compile(r"^(?:=>| +)(\d+) 0x[0-9a-f]+ ([\w$@?]+\+0x[0-9a-f]+).* in (\w+) \(")


def symbols(exe):
    """The program's functions by address, from its symbol table."""
    out = subprocess.run(["x86_64-w64-mingw32-nm", "-C", "--defined-only", exe],
                         check=True, capture_output=True, text=True).stdout
    table = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwW":
            table.append((int(parts[0], 16), parts[2]))
    table.sort()
    return table


def source_line(exe, address):
    """File and line of an address of our own code, or None."""
    out = subprocess.run(["x86_64-w64-mingw32-addr2line", "-e", exe, hex(address)],
                         check=True, capture_output=True, text=True).stdout.strip()
    return None if out.startswith("??") or out.endswith(":?") else out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    exe, trace = sys.argv[1], sys.argv[2]
    table = symbols(exe)
    starts = [a for a, _ in table]
    with open(trace, encoding="utf-8", errors="replace") as f:
        for line in f:
            frame = FRAME.match(line)
            if not frame:
                other = OTHER_FRAME.match(line)  # a frame outside the program: Wine's
                if other:
                    print(f"  {other.group(1):>2} {other.group(2)} in {other.group(3)}")
                continue
            address = IMAGE_BASE + int(frame.group(3), 16)
            i = bisect.bisect_right(starts, address) - 1
            name = f"{table[i][1]}+{address - table[i][0]:#x}" if i >= 0 else hex(address)
            where = source_line(exe, address)
            print(f"  {frame.group(2):>2} {name}" + (f" at {where}" if where else ""))


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:  # piped into head
        sys.exit(0)
