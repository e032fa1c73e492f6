#!/usr/bin/env python3
"""The Windows 11 package's publisher as Windows writes a certificate's
subject, read from the certificate itself.

  publisher.py CERT.pfx     the signing certificate's subject in Windows'
                            form (the password in RIVUDEZER_SIGN_PASSWORD)
  publisher.py CERT.pem     the same for a certificate in PEM or DER

Windows installs a signed package only when its Identity/@Publisher equals
the signer's subject as Windows writes it: the relative names in reverse of
their encoded order, each as KEY=value with Windows' key for the attribute
(CN, O, OU, L, S for the state, C, E for the e-mail address, STREET, DC,
SERIALNUMBER ...) or OID.n.n.n for an attribute it has no key for, ", "
between them, and a value in double quotes (a quote inside doubled) when it
holds , + = " < > # ; or a line break, or begins or ends with white space.

The subject is read from the certificate's DER, not from a printed form. A
subject this cannot write the way Windows does is refused, with the reason
on standard error and exit status 1: a relative name of several values
(joined with '+'), a value that is not text, an attribute of a standard
family whose Windows key this does not know, or no subject at all.
"""

import base64
import os
import re
import subprocess
import sys

# Attribute identifier: Windows' key for it.
WINDOWS_KEYS = {
    "2.5.4.3": "CN",
    "2.5.4.4": "SN",
    "2.5.4.5": "SERIALNUMBER",
    "2.5.4.6": "C",
    "2.5.4.7": "L",
    "2.5.4.8": "S",
    "2.5.4.9": "STREET",
    "2.5.4.10": "O",
    "2.5.4.11": "OU",
    "2.5.4.12": "T",
    "2.5.4.13": "Description",
    "2.5.4.17": "PostalCode",
    "2.5.4.18": "POBox",
    "2.5.4.20": "Phone",
    "2.5.4.24": "X21Address",
    "2.5.4.42": "G",
    "2.5.4.43": "I",
    "2.5.4.46": "dnQualifier",
    "1.2.840.113549.1.9.1": "E",
    "0.9.2342.19200300.100.1.25": "DC",
}
# Families of standard attributes: one of these whose key is not above may
# have a key in Windows that this does not know, so it is refused rather
# than written as an OID that Windows would write otherwise.
STANDARD_FAMILIES = ("2.5.4.", "1.2.840.113549.1.9.", "0.9.2342.19200300.100.1.")

# ASN.1 string tag: how its bytes read as text.
TEXT_TAGS = {
    0x0C: "utf-8",       # UTF8String
    0x12: "ascii",       # NumericString
    0x13: "ascii",       # PrintableString
    0x14: "ascii",       # TeletexString, taken only when it is plain ASCII
    0x16: "ascii",       # IA5String
    0x1A: "ascii",       # VisibleString
    0x1C: "utf-32-be",   # UniversalString
    0x1E: "utf-16-be",   # BMPString
}
QUOTED_CHARACTERS = set(',+="<>#;\r\n')


class Refused(Exception):
    """A subject that cannot be written as Windows writes it."""


def read_element(data, at, end):
    """(tag, start of contents, end of contents) of the DER element at at."""
    if at + 2 > end:
        raise Refused("the certificate's encoding ends early")
    tag = data[at]
    if tag & 0x1F == 0x1F:
        raise Refused("the certificate uses a tag form this does not read")
    length = data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or at + count > end:
            raise Refused("the certificate's encoding has a length this does not read")
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    if at + length > end:
        raise Refused("the certificate's encoding ends early")
    return tag, at, at + length


def children(data, start, end):
    """The elements inside a constructed element's contents."""
    items = []
    while start < end:
        tag, first, last = read_element(data, start, end)
        items.append((tag, first, last))
        start = last
    return items


def object_identifier(raw):
    numbers = []
    value = 0
    for byte in raw:
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            numbers.append(value)
            value = 0
    if not numbers:
        raise Refused("an attribute has an empty identifier")
    first = min(numbers[0] // 40, 2)
    return ".".join(str(n) for n in [first, numbers[0] - 40 * first] + numbers[1:])


def subject_of(der):
    """The subject as a list of relative names, each a list of
    (attribute identifier, value tag, value bytes), in encoded order."""
    _, start, end = read_element(der, 0, len(der))
    tbs = children(der, start, end)
    if not tbs or tbs[0][0] != 0x30:
        raise Refused("this is not a certificate")
    fields = children(der, tbs[0][1], tbs[0][2])
    if fields and fields[0][0] == 0xA0:  # the version
        fields = fields[1:]
    # serialNumber, signature, issuer, validity, subject
    if len(fields) < 5 or fields[4][0] != 0x30:
        raise Refused("this is not a certificate")
    names = []
    for tag, first, last in children(der, fields[4][1], fields[4][2]):
        if tag != 0x31:
            raise Refused("the subject is not a sequence of relative names")
        parts = []
        for part_tag, part_first, part_last in children(der, first, last):
            pair = children(der, part_first, part_last)
            if part_tag != 0x30 or len(pair) != 2 or pair[0][0] != 0x06:
                raise Refused("the subject holds a part this does not read")
            (_, oid_first, oid_last), (value_tag, value_first, value_last) = pair
            parts.append((object_identifier(der[oid_first:oid_last]), value_tag,
                          der[value_first:value_last]))
        names.append(parts)
    return names


def key_of(oid):
    if oid in WINDOWS_KEYS:
        return WINDOWS_KEYS[oid]
    if oid.startswith(STANDARD_FAMILIES):
        raise Refused(f"the subject has an attribute {oid} whose Windows key this does not know")
    return "OID." + oid


def text_of(oid, tag, raw):
    encoding = TEXT_TAGS.get(tag)
    if encoding is None:
        raise Refused(f"the value of {oid} is not text (ASN.1 tag 0x{tag:02X})")
    try:
        return raw.decode(encoding)
    except UnicodeDecodeError:
        raise Refused(f"the value of {oid} is not valid text of its kind (ASN.1 tag 0x{tag:02X})")


def quoted(value):
    if value and (value[0].isspace() or value[-1].isspace() or
                  any(c in QUOTED_CHARACTERS for c in value)):
        return '"' + value.replace('"', '""') + '"'
    return value


def windows_subject(der):
    """The subject of a DER certificate as Windows writes it."""
    names = subject_of(der)
    if not names:
        raise Refused("the certificate has no subject")
    written = []
    for parts in reversed(names):
        if len(parts) != 1:
            keys = "+".join(oid for oid, _, _ in parts)
            raise Refused(f"the subject has a relative name of several values ({keys}); "
                          "Windows joins those with '+', and this does not write them")
        oid, tag, raw = parts[0]
        written.append(key_of(oid) + "=" + quoted(text_of(oid, tag, raw)))
    return ", ".join(written)


def certificate_der(path):
    """The DER of the certificate in path: a .pfx (its certificate with the
    key, through openssl), PEM or DER."""
    if path.lower().endswith((".pfx", ".p12")):
        # The password goes through the environment, not the command line.
        environment = dict(os.environ)
        environment.setdefault("RIVUDEZER_SIGN_PASSWORD", "")
        run = subprocess.run(["openssl", "pkcs12", "-in", path, "-nokeys", "-clcerts",
                              "-passin", "env:RIVUDEZER_SIGN_PASSWORD"],
                             env=environment, capture_output=True)
        if run.returncode != 0:
            raise Refused("openssl cannot read the certificate: " +
                          run.stderr.decode("utf-8", "replace").strip())
        data = run.stdout
    else:
        with open(path, "rb") as source:
            data = source.read()
    pem = re.search(rb"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", data, re.S)
    if pem:
        return base64.b64decode(b"".join(pem.group(1).split()))
    if data[:1] == b"\x30":
        return data
    raise Refused("no certificate found")


def publisher_of(path):
    """The package publisher for the signing certificate in path; raises
    Refused with the reason when it cannot be written."""
    return windows_subject(certificate_der(path))


def main(arguments):
    if len(arguments) != 1:
        sys.exit(__doc__)
    try:
        text = publisher_of(arguments[0])
    except (Refused, OSError) as problem:
        print(f"publisher: cannot write the subject of {arguments[0]} as Windows does: "
              f"{problem}", file=sys.stderr)
        return 1
    sys.stdout.buffer.write((text + "\n").encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
