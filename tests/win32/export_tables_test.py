#!/usr/bin/python3
"""The export and import tables of the Windows DLLs, read by pefile.

  export_tables_test.py MODULE_DIR

The module exports its six entry points and SetVerdictObserver (the
explanations' observer) by their plain names (no stdcall
decoration, no leading underscore) and nothing else; it imports PlatformLib
and NativeRuntime by ordinal only, at the ordinals the platform defines;
FileSdkLib and DisasmLib export the entry points the module resolves by name.
"""
import os
import sys
import unittest

import pefile

MODULE_DIR = None

MODULE_EXPORTS = {"LibInit", "LibDeinit", "HeurGetDetectionInfo", "GetRealTypeByContents",
                  "GetRealTypeByContentsNew", "HeurClean", "SetVerdictObserver"}
DISASM_EXPORTS = {"GetOffsetsFromBufferEx", "GetOffsetsFromBufferExUdi", "GetUdiInstructionsEx",
                  "GetMSILDecodedInstructions", "GetPCODEDecodedInstructions"}
PLATFORM_ORDINALS = {1, 5, 6, 7, 8, 16, 17, 19, 30, 31, 32, 33, 34, 35, 39}
RUNTIME_ORDINALS = {28, 32}


def load(name):
    return pefile.PE(os.path.join(MODULE_DIR, name))


def export_names(pe):
    return {e.name.decode() for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name}


def imports_of(pe, dll):
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        if entry.dll.decode().lower() == dll:
            return entry.imports
    return None


class ExportTables(unittest.TestCase):
    def test_every_dll_is_a_32_bit_dll(self):
        for name in ("voridev1.dll", "zezavivo.dll", "tzsys.dll", "zazavoz.dll", "zivirara.dll"):
            pe = load(name)
            self.assertEqual(pe.FILE_HEADER.Machine, 0x14C, name)
            self.assertTrue(pe.FILE_HEADER.Characteristics & 0x2000, name)  # IMAGE_FILE_DLL
            self.assertEqual(pe.DIRECTORY_ENTRY_EXPORT.name.decode(), name)

    def test_module_exports_exactly_its_plain_names(self):
        self.assertEqual(export_names(load("voridev1.dll")), MODULE_EXPORTS)

    def test_module_imports_the_platform_by_ordinal_only(self):
        pe = load("voridev1.dll")
        for dll, allowed in (("zezavivo.dll", PLATFORM_ORDINALS), ("tzsys.dll", RUNTIME_ORDINALS)):
            imports = imports_of(pe, dll)
            self.assertTrue(imports, dll)
            for imp in imports:
                self.assertIsNone(imp.name, "%s imports %s by name" % (dll, imp.name))
                self.assertIn(imp.ordinal, allowed, dll)
        # The sibling modules are loaded at start-up, never imported.
        self.assertIsNone(imports_of(pe, "zazavoz.dll"))
        self.assertIsNone(imports_of(pe, "zivirara.dll"))

    def test_platform_ordinals_have_no_names(self):
        for dll, ordinals in (("zezavivo.dll", PLATFORM_ORDINALS), ("tzsys.dll", RUNTIME_ORDINALS)):
            symbols = {e.ordinal: e.name for e in load(dll).DIRECTORY_ENTRY_EXPORT.symbols}
            for ordinal in ordinals:
                self.assertIn(ordinal, symbols, dll)
                self.assertIsNone(symbols[ordinal], "%s names ordinal %d" % (dll, ordinal))

    def test_siblings_export_what_the_module_resolves(self):
        self.assertEqual(export_names(load("zivirara.dll")), DISASM_EXPORTS)
        self.assertTrue({"CreateFileWrapObject", "DeleteFileWrapObject"}
                        <= export_names(load("zazavoz.dll")))


if __name__ == "__main__":
    MODULE_DIR = sys.argv.pop(1)
    unittest.main()
