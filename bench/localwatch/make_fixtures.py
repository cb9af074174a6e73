"""Writes the benchmark's inputs: a workbook through openpyxl and a 64 MiB CSV.

usage: make_fixtures.py workbook PATH ROWS
       make_fixtures.py shared PATH SOURCE   the workbook with its texts in a shared-strings part
       make_fixtures.py csv PATH BYTES
"""
import datetime
import random
import re
import sys
import zipfile
from xml.sax.saxutils import escape


def workbook(path, rows):
    import openpyxl

    rng = random.Random(24)
    # The ordinary mode: the write-only one writes inline strings, and a workbook as people save
    # it keeps its texts in the shared-strings part.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sales"
    ws.append(["Date", "Region", "Product", "Customer", "Units", "Price", "Revenue", "Margin"])
    regions = ["North", "South", "East", "West", "Central", "Overseas"]
    products = ["Product %03d" % i for i in range(200)]
    customers = ["Customer %05d" % i for i in range(50000)]
    start = datetime.datetime(2020, 1, 1)
    for i in range(rows):
        units = rng.randint(1, 500)
        price = round(rng.uniform(1, 999), 2)
        ws.append([
            start + datetime.timedelta(days=i % 1500),
            rng.choice(regions),
            rng.choice(products),
            rng.choice(customers),
            units,
            price,
            round(units * price, 2),
            round(rng.uniform(-0.2, 0.6), 4),
        ])
    wb.save(path)


def shared(path, source):
    # openpyxl 3.0 writes every text inline; spreadsheet programs keep them in a shared-strings
    # part, which is the reader's other road. Same cells, texts moved into the table.
    inline = re.compile(r'<c r="([A-Z]+[0-9]+)"( s="[0-9]+")? t="inlineStr"><is><t>([^<]*)</t></is></c>')
    index = {}

    def to_shared(m):
        i = index.setdefault(m.group(3), len(index))
        return '<c r="%s"%s t="s"><v>%d</v></c>' % (m.group(1), m.group(2) or "", i)

    with zipfile.ZipFile(source) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename.startswith("xl/worksheets/"):
                data = inline.sub(to_shared, data.decode("utf-8")).encode("utf-8")
            elif item.filename == "xl/_rels/workbook.xml.rels":
                data = data.replace(
                    b"</Relationships>",
                    b'<Relationship Id="rIdShared" Type="http://schemas.openxmlformats.org/'
                    b'officeDocument/2006/relationships/sharedStrings" '
                    b'Target="sharedStrings.xml"/></Relationships>')
            elif item.filename == "[Content_Types].xml":
                data = data.replace(
                    b"</Types>",
                    b'<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
                    b'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
            dst.writestr(item, data)
        texts = sorted(index, key=index.get)
        sst = ['<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/'
               'spreadsheetml/2006/main" count="%d" uniqueCount="%d">' % (len(texts), len(texts))]
        sst += ["<si><t>%s</t></si>" % t for t in texts]
        sst.append("</sst>")
        dst.writestr("xl/sharedStrings.xml", "".join(sst))


def csv_file(path, size):
    rng = random.Random(24)
    regions = ["North", "South", "East", "West", "Central", "Overseas"]
    lines = ["Date,Region,Customer,Units,Price,Revenue,Margin,Note\n"]
    total = len(lines[0])
    i = 0
    while True:
        units = rng.randint(1, 500)
        price = rng.uniform(1, 999)
        line = '%s,%s,Customer %05d,%d,%.2f,"$%s",%.1f%%,"%s"\n' % (
            (datetime.date(2020, 1, 1) + datetime.timedelta(days=i % 1500)).isoformat(),
            rng.choice(regions),
            rng.randint(0, 99999),
            units,
            price,
            "{:,.2f}".format(units * price),
            rng.uniform(-20, 60),
            "order placed through the regional office, reference %08d" % rng.randint(0, 10**8),
        )
        if total + len(line) > size:
            break
        lines.append(line)
        total += len(line)
        i += 1
    with open(path, "w", newline="") as f:
        f.writelines(lines)


if __name__ == "__main__":
    kind, path, n = sys.argv[1], sys.argv[2], sys.argv[3]
    if kind == "workbook":
        workbook(path, int(n))
    elif kind == "shared":
        shared(path, n)
    else:
        csv_file(path, int(n))
