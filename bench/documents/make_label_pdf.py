#!/usr/bin/env python3
"""Writes a 3-page vector shipping-label PDF (4 x 6 in pages: text, rules and a bar pattern drawn
as paths, no images), the kind a carrier hands out.  usage: make_label_pdf.py OUT.pdf"""
import sys

pages = []
for n in range(1, 4):
    bars = " ".join(f"{20 + 3 * i} 40 {1 + (i * 7 + n) % 3} 80 re" for i in range(70)) + " f"
    text = (f"BT /F1 22 Tf 20 390 Td (SHIP TO: Customer {n}) Tj ET "
            f"BT /F1 12 Tf 20 360 Td (1234 Example Street, Springfield) Tj ET "
            f"BT /F1 12 Tf 20 340 Td (Parcel {n} of 3 - Tracking 1Z999AA1012345678{n}) Tj ET")
    rules = "2 w 10 10 268 412 re S 10 320 m 278 320 l S 10 140 m 278 140 l S"
    pages.append(f"{text} {rules} 0 g {bars}".encode())

objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
kids = []
for content in pages:
    stream = len(objects) + 2
    kids.append(len(objects) + 1)
    objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] /Resources << /Font << /F1 3 0 R >> >> "
                   f"/Contents {stream} 0 R >>".encode())
    objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
objects[1] = f"<< /Type /Pages /Kids [{' '.join(f'{k} 0 R' for k in kids)}] /Count {len(kids)} >>".encode()

out = bytearray(b"%PDF-1.4\n")
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "wb").write(out)
