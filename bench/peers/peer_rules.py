#!/usr/bin/python3
"""Writes the peers' rules for the peer benchmark, equivalent to the module's
checks so that every tool does the same kind of work on each file:

  peer_rules.py OUTDIR CONTROL_PE

- OUTDIR/peers.yar: a YARA rule per import digest row with report flag 1
  (pe.imphash() compared with the row's digest, as the import digest check
  compares its digest), one for the control file's import hash, and a string
  rule for each of the four embedded-content markers the detectors look for.
- OUTDIR/peers.ndb and OUTDIR/peers.imp: the same markers and import hashes
  as a ClamAV database of ours.

The digests are read from records/import_digest_table.cpp; the markers are
the byte patterns of detectors/probes.h, detectors/detector_helpers.h and
detectors/catalogue_35_50.cpp. The control file's import hash is the one
pefile computes (the same definition YARA and ClamAV use).
"""
import os
import re
import sys

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")

# name: hex bytes, from the detectors' own constants.
MARKERS = {
    "nullsoft": "efbeadde4e756c6c736f6674496e7374",  # kNullsoftSignature
    "autoit": "a3484bbe986c4aa9994c530a86d6487d",    # kScriptGuid
    "cabinet": "4d53434600000000",                    # kCabinetHeader
    "rar": "526172211a0700",                          # kRarMarker
}


def digest_rows():
    text = open(os.path.join(ROOT, "records", "import_digest_table.cpp")).read()
    return [(int(i), d) for i, d, r in re.findall(r'Row\((\d+), "([0-9a-f]{32})", (\d)\)', text)
            if r == "1"]


def main():
    out, control = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    pe = pefile.PE(control, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    control_hash = pe.get_imphash()
    if not control_hash:
        sys.exit("peer_rules: the control file imports nothing")
    hashes = [("digest_%d_%d" % (i, n), d) for n, (i, d) in enumerate(digest_rows())]
    hashes.append(("digest_control", control_hash))

    with open(os.path.join(out, "peers.yar"), "w") as yar:
        yar.write('import "pe"\n\n')
        for name, digest in hashes:
            yar.write('rule %s { condition: pe.imphash() == "%s" }\n' % (name, digest))
        for name, hexbytes in MARKERS.items():
            spaced = " ".join(hexbytes[k:k + 2] for k in range(0, len(hexbytes), 2))
            yar.write("rule marker_%s { strings: $m = { %s } condition: $m }\n" % (name, spaced))
    with open(os.path.join(out, "peers.ndb"), "w") as ndb:
        for name, hexbytes in MARKERS.items():
            ndb.write("Peer.Marker.%s:0:*:%s\n" % (name.capitalize(), hexbytes))
    with open(os.path.join(out, "peers.imp"), "w") as imp:
        for name, digest in hashes:
            imp.write("%s:*:Peer.Import.%s:73\n" % (digest, name))
    print(control_hash)


if __name__ == "__main__":
    main()
