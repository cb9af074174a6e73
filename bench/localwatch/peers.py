"""The peers of the benchmark, each timing its own work and printing wall seconds, CPU seconds
and a cell count.

usage: peers.py openpyxl PATH    load_workbook(read_only=True) and every cell value
       peers.py csv PATH         csv.reader over the file's bytes, every field
"""
import csv
import io
import sys
import time


def openpyxl_read(path):
    import openpyxl

    start, cpu = time.perf_counter(), time.process_time()
    wb = openpyxl.load_workbook(path, read_only=True)
    cells = 0
    for ws in wb.worksheets:
        for row in ws.iter_rows(values_only=True):
            for value in row:
                if value is not None:
                    cells += 1
    wb.close()
    return time.perf_counter() - start, time.process_time() - cpu, cells


def csv_read(path):
    with open(path, "rb") as f:
        data = f.read()
    start, cpu = time.perf_counter(), time.process_time()
    cells = 0
    for record in csv.reader(io.StringIO(data.decode("utf-8"), newline="")):
        cells += len(record)
    return time.perf_counter() - start, time.process_time() - cpu, cells


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    wall, cpu, cells = openpyxl_read(path) if kind == "openpyxl" else csv_read(path)
    print("%.6f %.6f %d" % (wall, cpu, cells))
