#!/usr/bin/env python3
"""Generates the C++ binding of one vocabulary.

    generate.py --schema schemas/Xrd/Xrd.xsd --annotations schemas/Xrd/Xrd.annotations.json \
                --vocabulary Xrd --out <build>/generated

writes <out>/schemas/Xrd/ZelSchemaXrd.h and .cpp, leaving files whose text is unchanged untouched so
that the build does not recompile them."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from schemagen import emit, laxschema, model, shortschema  # noqa: E402


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--schema", required=True)
    p.add_argument("--annotations")
    p.add_argument("--vocabulary", required=True)
    p.add_argument("--out", required=True, help="root of the generated include tree")
    p.add_argument("--stem", help="path of the header and source under --out, without suffix "
                   "(default schemas/<vocabulary>/ZelSchema<vocabulary>)")
    p.add_argument("--names", action="store_true", help="also print the name of every function it emits")
    args = p.parse_args(argv)
    try:
        schema = model.load(args.schema, args.annotations, args.vocabulary)
        rel = args.stem or "schemas/%s/ZelSchema%s" % (args.vocabulary, args.vocabulary)
        header, source = emit.generate(schema, rel + ".h")
    except (model.SchemaError, OSError, ValueError) as e:
        print("schemagen: %s: %s" % (args.schema, e), file=sys.stderr)
        return 1
    write_if_changed(os.path.join(args.out, rel + ".h"), header)
    routines = emit.generate_routines(schema, rel + ".h")
    if routines is not None:
        write_if_changed(os.path.join(args.out, emit.routines_path(rel + ".h")), routines)
    if args.names:
        print("\n".join(sorted(set(emit.function_names(header) + emit.function_names(routines or "") +
                                      emit.record_names(header) + emit.record_names(routines or "")))))
    write_if_changed(os.path.join(args.out, rel + ".cpp"), source)
    if schema.ann.get("shortSchema"):
        short_imports = {}
        if schema.ann.get("shortImports"):
            # Short documents carry the imported vocabularies' children under their short names too.
            short_imports = {o.xsd_path: os.path.abspath(os.path.join(args.out, "schemas/%s/%s.short.xsd" % (
                o.vocabulary, o.vocabulary))) for o in schema.imports if o.ann.get("shortSchema")}
        short = shortschema.render(args.schema, schema.ann.get("shortNames", {}), short_imports)
        write_if_changed(os.path.join(args.out, "schemas/%s/%s.short.xsd" % (args.vocabulary, args.vocabulary)), short)
    if schema.ann.get("laxSchema"):
        lax_imports = {o.xsd_path: os.path.abspath(os.path.join(args.out, "schemas/%s/%s.lax.xsd" % (
            o.vocabulary, o.vocabulary))) for o in schema.imports if o.ann.get("laxSchema")}
        lax = laxschema.render(args.schema, lax_imports)
        write_if_changed(os.path.join(args.out, "schemas/%s/%s.lax.xsd" % (args.vocabulary, args.vocabulary)), lax)
    return 0


if __name__ == "__main__":
    sys.exit(main())
