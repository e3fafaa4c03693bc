#!/usr/bin/env python3
"""The client library's archive exports only the names its headers declare.

Reads `nm -C --defined-only --extern-only ARCHIVE` and fails on any global
symbol that
  - lies in a namespace named after one of the library's source files
    (tempera::generate_call::..., also inside the template arguments of an
    instantiation): a file's helpers belong in an anonymous namespace;
  - lies in namespace tempera under a name that no header declares (the
    public headers in include/tempera, the internal ones in
    internal/tempera_internal and src);
  - is a strong definition outside namespace tempera (weak ones there are the
    instantiations and inline functions of the libraries it uses).
Usage: library_exports.py ARCHIVE CLIENT_SOURCE_DIR
"""
import glob
import os
import re
import subprocess
import sys

archive, client = sys.argv[1], sys.argv[2]

stems = sorted(os.path.splitext(os.path.basename(p))[0] for p in glob.glob(os.path.join(client, "src", "*.cc")))
headers = (glob.glob(os.path.join(client, "include", "tempera", "*.h")) +
           glob.glob(os.path.join(client, "internal", "tempera_internal", "*.h")) +
           glob.glob(os.path.join(client, "src", "*.h")))
declared = set()
for header in headers:
    with open(header, encoding="utf-8") as f:
        code = re.sub(r"//.*", "", f.read())
    declared.update(re.findall(r"[A-Za-z_]\w*", code))
if not stems or "TemperaClient" not in declared:
    sys.exit(f"library_exports: no sources or headers under {client}")

listing = subprocess.run(["nm", "-C", "--defined-only", "--extern-only", archive], check=True, capture_output=True,
                         text=True).stdout
symbols = re.findall(r"^[0-9a-f]* ([A-Za-z]) (.+)$", listing, re.M)

PREFIXES = re.compile(r"^(vtable for |typeinfo for |typeinfo name for |VTT for |construction vtable for |"
                      r"guard variable for |non-virtual thunk to |virtual thunk to |covariant return thunk to )+")
STEM_NAMESPACE = re.compile(r"\btempera::(" + "|".join(map(re.escape, stems)) + r")::")
OPERATOR = re.compile(r"\boperator\s*(\(\)|\[\]|<=>|<<=|>>=|<<|>>|->\*|->|[-+*/%^&|~!=<>,]+|new|delete)")


def entity(name):
    """The qualified name of what a demangled symbol defines, without its
    template arguments, parameters and return type ("tempera::Foo::bar")."""
    name = PREFIXES.sub("", re.sub(r"\[abi:\w+\]|\[clone [^\]]*\]", "", name))
    name = OPERATOR.sub("operator", name)
    top, depth = [], 0
    for c in name:
        if c in "<(":
            depth += 1
        elif c in ">)":
            depth -= 1
        elif depth == 0:
            top.append(c)
    words = [w for w in "".join(top).split() if w not in ("const", "volatile", "&", "&&")]
    return words[-1] if words else ""


faults, exported = [], 0
for kind, name in symbols:
    what = entity(name)
    if STEM_NAMESPACE.search(name):
        faults.append(f"a file helper: {name}")
    elif what.startswith("tempera::"):
        exported += 1
        top_name = what.split("::")[1]
        if top_name not in declared:
            faults.append(f"tempera::{top_name} is declared in no header: {name}")
    elif kind not in "WVu":
        faults.append(f"a strong symbol outside namespace tempera: {name}")

if exported == 0:
    sys.exit(f"library_exports: no symbol of namespace tempera in {archive}")
if faults:
    print(f"{archive} exports {len(faults)} name(s) that no header declares:")
    print("\n".join(sorted(set(faults))))
    sys.exit(1)
print(f"library_exports: {exported} global symbols of namespace tempera, all declared in headers")
