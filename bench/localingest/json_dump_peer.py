# The peer of the watermark save: json.dump(..., indent=2, sort_keys=True) of the records a
# watermark file holds, into a file in the same folder. Prints the best wall and CPU seconds of
# the rounds.
import json
import os
import sys
import time

src, out, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(src, encoding="utf-8") as f:
    data = json.load(f)
best_wall = best_cpu = float("inf")
for _ in range(rounds):
    w0, c0 = time.perf_counter(), time.process_time()
    with open(out, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=2, sort_keys=True)
    best_wall = min(best_wall, time.perf_counter() - w0)
    best_cpu = min(best_cpu, time.process_time() - c0)
os.remove(out)
print(best_wall, best_cpu)
