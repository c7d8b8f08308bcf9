"""Writes the request bodies of the batch benchmark: one batch of every label, and one single
print body per label.

    bodies.py LABELS_DIR OUT_DIR COUNT
"""
import base64
import json
import os
import sys

labels, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
common = {"printer": "Label Printer 4x6", "width": 101.6, "height": 152.4}
documents = []
os.makedirs(os.path.join(out, "single"), exist_ok=True)
for i in range(1, count + 1):
    with open(os.path.join(labels, f"label{i}.png"), "rb") as f:
        data = base64.b64encode(f.read()).decode()
    documents.append({"kind": "image", "image": data})
    with open(os.path.join(out, "single", f"{i}.json"), "w") as f:
        json.dump(dict(common, image=data, jobName=f"Bench single {i}"), f)
with open(os.path.join(out, "batch.json"), "w") as f:
    json.dump(dict(common, jobName="Bench batch", documents=documents), f)
