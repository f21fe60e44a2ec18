"""A new user's log analyser, the twin of log-summary.vum: requests by status
and by hour, the busiest addresses and paths, and the bytes sent, from a
combined-format access log read line by line from standard input or with
readlines().

    python3 log-summary.py input < LOG | python3 log-summary.py lines LOG
"""
import sys

statuses, hours, addresses, paths = {}, {}, {}, {}
lines = 0
sent = 0


def tally(counts, key):
    counts[key] = counts.get(key, 0) + 1


def analyse(line):
    global lines, sent
    fields = line.rstrip("\n").split(" ")
    lines += 1
    tally(addresses, fields[0])
    tally(hours, fields[3][13:15])
    path = fields[6]
    query = path.find("?")
    if query >= 0:
        path = path[:query]
    tally(paths, path)
    tally(statuses, fields[8])
    if fields[9] != "-":
        sent += int(fields[9])


if sys.argv[1] == "lines":
    with open(sys.argv[2], encoding="utf-8") as f:
        for line in f.readlines():
            analyse(line)
else:
    for line in sys.stdin:
        analyse(line)


def top(counts, n):
    pairs = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:n]
    return [f"{key} {count}" for key, count in pairs]


def in_order(counts):
    return [f"{key} {counts[key]}" for key in sorted(counts)]


print("lines", lines)
print("kilobytes", sent // 1024)
for row in in_order(statuses):
    print("status", row)
for row in in_order(hours):
    print("hour", row)
for row in top(addresses, 10):
    print("address", row)
for row in top(paths, 10):
    print("path", row)
