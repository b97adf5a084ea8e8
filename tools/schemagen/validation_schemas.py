#!/usr/bin/env python3
"""Writes the validation rendering of every schema: validation_schemas.py --schemas <dir> --out <dir>."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from schemagen import validationschema  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--schemas", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    validationschema.render_tree(args.schemas, args.out)
    with open(os.path.join(args.out, "stamp"), "w", encoding="utf-8") as f:
        f.write("rendered\n")


if __name__ == "__main__":
    main()
