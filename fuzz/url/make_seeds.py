#!/usr/bin/env python3
"""Writes the URL test table's inputs as a seed corpus for url_fuzzer:
    python3 fuzz/url/make_seeds.py fuzz/corpus-url
A reference and its base are joined by a NUL, as the fuzzer reads them."""
import json
import os
import sys

root = os.path.dirname(os.path.abspath(__file__))
cases = json.load(open(os.path.join(root, '..', '..', 'tests', 'url', 'cases.json')))
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for n, case in enumerate(cases):
    data = bytes.fromhex(case['input_hex']) if 'input_hex' in case else case['input'].encode()
    if 'base' in case:
        data += b'\0' + case['base'].encode()
    with open(os.path.join(out, f'seed-{n:03d}'), 'wb') as f:
        f.write(data)
