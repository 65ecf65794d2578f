#!/usr/bin/env python3
"""Checks a 32-bit Windows program's DLL imports, DLL characteristics and resources
(icon sizes, version block, manifest).

Usage: check_pe.py EXE [--imports a.dll,b.dll] [--icon-sizes 16,22,32,48] [--language 0411]
                       [--file-version 0.0.4.0] [--product-version 0.0.4.0]
                       [--block 041103A4] [--translation 0411,932]
                       [--string Name=Text]... [--manifest-level asInvoker]
                       [--characteristics dynamic-base,nx-compat,terminal-server-aware]
                       [--supported-os vista,7,8,8.1,10] [--common-controls 6.0.0.0]
                       [--dpi-awareness "PerMonitorV2, PerMonitor"] [--dpi-aware true/pm]
                       [--max-bytes 204800]

--characteristics names DLL characteristics that must be set (others may be
too); dynamic-base also needs a base relocation table, without which the
loader cannot move the image. --supported-os names the whole compatibility
list of the manifest.

Every DLL the program imports, through its import table or its delay-import
table, must be one that every Windows installation carries. --imports names
the whole set of DLLs the import table may hold (loaded at every start).
Every --string names one entry of the string table; together they must be the
whole table, texts compared exactly. Prints what it finds; exits 1 on the
first mismatch report, 2 on a malformed file.
"""
import argparse
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
IMPORT_DIRECTORY, RESOURCE_DIRECTORY, DELAY_IMPORT_DIRECTORY = 1, 2, 13
BASE_RELOCATION_DIRECTORY = 5

# IMAGE_DLLCHARACTERISTICS_* bits by the names the options use.
CHARACTERISTICS = {"high-entropy-va": 0x20, "dynamic-base": 0x40, "force-integrity": 0x80,
                   "nx-compat": 0x100, "no-isolation": 0x200, "no-seh": 0x400,
                   "no-bind": 0x800, "appcontainer": 0x1000, "wdm-driver": 0x2000,
                   "guard-cf": 0x4000, "terminal-server-aware": 0x8000}

# The manifest's compatibility list: the supportedOS id of each Windows version.
SUPPORTED_OS = {"vista": "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
                "7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                "8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                "8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                "10": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}

# DLLs that every Windows installation carries; anything else (libstdc++,
# libgcc, libwinpthread...) would have to be shipped beside the program.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "gdi32.dll",
               "comctl32.dll", "comdlg32.dll", "ole32.dll", "oleaut32.dll", "shlwapi.dll",
               "uxtheme.dll", "version.dll", "msvcrt.dll"}


class Malformed(Exception):
    pass


class Image:
    """A PE file with its sections, for reading by RVA."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise Malformed("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise Malformed("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x10B:
            raise Malformed("not PE32")
        self.image_base = struct.unpack_from("<I", data, optional + 28)[0]
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        directories = optional + 96
        self.directory = lambda index: struct.unpack_from("<II", data, directories + 8 * index)
        self.resource_rva, self.resource_size = self.directory(RESOURCE_DIRECTORY)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            vsize, vaddr, rsize, raddr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((vaddr, max(vsize, rsize), raddr))

    def read(self, rva, size):
        for vaddr, vsize, raddr in self.sections:
            if vaddr <= rva and rva + size <= vaddr + vsize:
                start = raddr + rva - vaddr
                return self.data[start:start + size]
        raise Malformed("RVA 0x%x outside every section" % rva)

    def string(self, rva):
        for vaddr, vsize, raddr in self.sections:
            if vaddr <= rva < vaddr + vsize:
                start = raddr + rva - vaddr
                return self.data[start:self.data.index(b"\0", start)].decode("ascii")
        raise Malformed("RVA 0x%x outside every section" % rva)

    def imports(self):
        """Lower-case names of the DLLs in the import table."""
        rva, _ = self.directory(IMPORT_DIRECTORY)
        names = []
        while rva:
            name = struct.unpack_from("<12xI4x", self.read(rva, 20))[0]
            if not name:
                break
            names.append(self.string(name).lower())
            rva += 20
        return names

    def delay_imports(self):
        """Lower-case names of the DLLs loaded on first use: those of the
        delay-import table, and those that MinGW's delay-import libraries put
        among the import table's names while leaving the delay-import table
        empty."""
        names = set()
        rva, _ = self.directory(DELAY_IMPORT_DIRECTORY)
        while rva:
            attributes, name = struct.unpack_from("<II24x", self.read(rva, 32))
            if not name:
                break
            # Attribute bit 0 clear: the old form, which holds addresses, not RVAs.
            names.add(self.string(name if attributes & 1 else name - self.image_base).lower())
            rva += 32
        rva, _ = self.directory(IMPORT_DIRECTORY)
        for vaddr, vsize, raddr in self.sections:
            if rva and vaddr <= rva < vaddr + vsize:
                for match in re.finditer(rb"([A-Za-z0-9_.+-]+\.dll)\0", self.data[raddr:raddr + vsize],
                                         re.IGNORECASE):
                    names.add(match.group(1).decode("ascii").lower())
        return sorted(names - set(self.imports()))

    def resources(self):
        """{(type, name): {language: bytes}}; names are ints or strings."""
        if not self.resource_rva:
            return {}
        base = self.resource_rva
        block = self.read(base, self.resource_size)

        def entries(offset):
            named, numbered = struct.unpack_from("<HH", block, offset + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", block, offset + 16 + 8 * i)
                if ident & 0x80000000:
                    at = ident & 0x7FFFFFFF
                    length = struct.unpack_from("<H", block, at)[0]
                    ident = block[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield ident, target

        found = {}
        for rtype, t in entries(0):
            for name, n in entries(t & 0x7FFFFFFF):
                for lang, leaf in entries(n & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", block, leaf)
                    found.setdefault((rtype, name), {})[lang] = self.read(rva, size)
        return found


def version_node(buf, offset):
    """One node of a version block: (key, value bytes, type, children, end)."""
    length, value_length, vtype = struct.unpack_from("<HHH", buf, offset)
    end = offset + length
    at = offset + 6
    key_end = at
    while buf[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = buf[at:key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if vtype == 1 else value_length
    value = buf[at:at + value_bytes]
    at = (at + value_bytes + 3) & ~3
    children = []
    while at < end:
        child = version_node(buf, at)
        children.append(child)
        at = (child[4] + 3) & ~3
    return key, value, vtype, children, end


def text_of(value):
    return value.decode("utf-16-le").split("\0", 1)[0]


def dotted(ms, ls):
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--imports")
    parser.add_argument("--icon-sizes")
    parser.add_argument("--language")
    parser.add_argument("--file-version")
    parser.add_argument("--product-version")
    parser.add_argument("--block")
    parser.add_argument("--translation")
    parser.add_argument("--string", action="append", default=[])
    parser.add_argument("--manifest-level")
    parser.add_argument("--characteristics")
    parser.add_argument("--supported-os")
    parser.add_argument("--common-controls")
    parser.add_argument("--dpi-awareness")
    parser.add_argument("--dpi-aware")
    parser.add_argument("--max-bytes", type=int)
    args = parser.parse_args()

    failures = []

    def expect(what, actual, wanted):
        print("%s: %r" % (what, actual))
        if actual != wanted:
            failures.append("%s is %r, expected %r" % (what, actual, wanted))

    with open(args.exe, "rb") as f:
        image = Image(f.read())
    res = image.resources()
    characteristics = image.dll_characteristics
    if args.max_bytes is not None:
        print("file size: %d bytes" % len(image.data))
        if len(image.data) > args.max_bytes:
            failures.append("file is %d bytes, more than %d" % (len(image.data), args.max_bytes))
    relocations_size = image.directory(BASE_RELOCATION_DIRECTORY)[1]

    imports, delay_imports = image.imports(), image.delay_imports()
    if args.imports:
        expect("imported DLLs", sorted(imports), sorted(args.imports.lower().split(",")))
    else:
        print("imported DLLs: %r" % sorted(imports))
    print("delay-imported DLLs: %r" % delay_imports)
    if not imports:
        failures.append("no imported DLLs found")
    for dll in sorted(set(imports + delay_imports) - SYSTEM_DLLS):
        failures.append("imports %s, which is not a system DLL" % dll)
    language = int(args.language, 16) if args.language else None

    if args.icon_sizes:
        groups = [(name, langs) for (rtype, name), langs in res.items() if rtype == RT_GROUP_ICON]
        expect("icon groups", len(groups), 1)
        for name, langs in groups:
            if language is not None:
                expect("icon group languages", sorted(langs), [language])
            data = next(iter(langs.values()))
            count = struct.unpack_from("<H", data, 4)[0]
            sizes = []
            for i in range(count):
                width, height, _, _, _, _, _, ident = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
                images = res.get((RT_ICON, ident))
                if not images:
                    failures.append("icon image %d of the group is missing" % ident)
                    continue
                image = next(iter(images.values()))
                if image[:8] == b"\x89PNG\r\n\x1a\n":
                    actual = struct.unpack_from(">I", image, 16)[0]
                else:
                    actual = struct.unpack_from("<i", image, 4)[0]
                if actual != (width or 256) or (height or 256) != actual:
                    failures.append("icon image %d is %d px, its entry says %dx%d"
                                    % (ident, actual, width, height))
                sizes.append(actual)
            expect("icon sizes", sorted(sizes), sorted(int(s) for s in args.icon_sizes.split(",")))

    versions = [langs for (rtype, _), langs in res.items() if rtype == RT_VERSION]
    wants_version = (args.file_version or args.product_version or args.block or args.translation
                     or args.string)
    if wants_version:
        expect("version blocks", len(versions), 1)
    if wants_version and versions:
        langs = versions[0]
        if language is not None:
            expect("version languages", sorted(langs), [language])
        key, fixed, _, children, _ = version_node(next(iter(langs.values())), 0)
        expect("version root", key, "VS_VERSION_INFO")
        signature, _, file_ms, file_ls, prod_ms, prod_ls = struct.unpack_from("<6I", fixed)
        expect("fixed signature", hex(signature), hex(0xFEEF04BD))
        if args.file_version:
            expect("fixed file version", dotted(file_ms, file_ls), args.file_version)
        if args.product_version:
            expect("fixed product version", dotted(prod_ms, prod_ls), args.product_version)
        by_key = {child[0]: child for child in children}
        tables = by_key.get("StringFileInfo", (None, None, None, [], None))[3]
        if args.block:
            expect("string tables", [t[0] for t in tables], [args.block])
        if args.string:
            wanted = dict(s.split("=", 1) for s in args.string)
            actual = {s[0]: text_of(s[1]) for s in tables[0][3]} if tables else {}
            for name in sorted(set(wanted) | set(actual)):
                expect("string %s" % name, actual.get(name), wanted.get(name))
        if args.translation:
            variables = by_key.get("VarFileInfo", (None, None, None, [], None))[3]
            pairs = [struct.unpack_from("<HH", v[1], i) for v in variables if v[0] == "Translation"
                     for i in range(0, len(v[1]), 4)]
            lang, codepage = args.translation.split(",")
            expect("translation", pairs, [(int(lang, 16), int(codepage))])

    if args.characteristics:
        print("DLL characteristics: 0x%04x" % characteristics)
        for name in args.characteristics.split(","):
            expect("DLL characteristic %s" % name,
                   bool(characteristics & CHARACTERISTICS[name]), True)
        if "dynamic-base" in args.characteristics.split(","):
            expect("base relocation table", relocations_size > 0, True)

    wants_manifest = (args.manifest_level or args.supported_os or args.common_controls
                      or args.dpi_awareness or args.dpi_aware)
    if wants_manifest:
        manifests = res.get((RT_MANIFEST, 1), {})
        expect("manifest resources", len(manifests), 1)
        root = ElementTree.fromstring(next(iter(manifests.values()), b"<assembly/>"))

        def elements(local_name):
            return [e for e in root.iter() if e.tag.rsplit("}", 1)[-1] == local_name]

        def texts(local_name):
            return [(e.text or "").strip() for e in elements(local_name)]

        if args.manifest_level:
            expect("manifest execution level",
                   [e.get("level") for e in elements("requestedExecutionLevel")],
                   [args.manifest_level])
        if args.supported_os:
            ids = {v: k for k, v in SUPPORTED_OS.items()}
            expect("manifest supported Windows",
                   [ids.get(e.get("Id", "").lower(), e.get("Id")) for e in elements("supportedOS")],
                   args.supported_os.split(","))
        if args.common_controls:
            expect("manifest Common Controls",
                   [e.get("version") for e in elements("assemblyIdentity")
                    if e.get("name") == "Microsoft.Windows.Common-Controls"],
                   [args.common_controls])
        if args.dpi_awareness:
            expect("manifest dpiAwareness", texts("dpiAwareness"), [args.dpi_awareness])
        if args.dpi_aware:
            expect("manifest dpiAware", texts("dpiAware"), [args.dpi_aware])

    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Malformed, struct.error, UnicodeDecodeError, IndexError, ElementTree.ParseError) as error:
        print("FAIL: malformed file: %s" % error, file=sys.stderr)
        sys.exit(2)
