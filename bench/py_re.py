"""Python's re on the same task, for the comparison: run where tools/cfg/time.txt is."""
import re
import sys

with open("tools/cfg/time.txt", "rb") as f:
    content = f.read()
out = sys.stdout.buffer
out.write(b"".join(m.group(1) + b"\n" for m in re.finditer(rb"[0-9]{2}:([0-9]{2}:[0-9]{2})", content)))
