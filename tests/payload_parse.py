#!/usr/bin/env python3
"""Parses decoded payload texts with the standard parsers and compares every
value with what the caller gave.

usage: payload_parse.py CASES.json

CASES.json is a list of {"kind": "vcard"|"event", "text": <hex of the decoded
bytes>, "want": {...}}. Exit 0 when every value matches, 1 on a mismatch, 77
when python3-vobject or python3-icalendar is missing (the test is skipped).
"""
import datetime
import json
import sys

try:
    import icalendar
    import vobject
except ImportError as e:
    print(f"skip: {e.name} is missing (Debian: python3-vobject, python3-icalendar)")
    sys.exit(77)

failures = 0


def check(case, field, got, want):
    global failures
    if got != want:
        failures += 1
        print(f"case {case}: {field}: got {got!r}, want {want!r}")


def when(value):
    """A parsed DTSTART/DTEND as the test writes it."""
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            if value.utcoffset() != datetime.timedelta(0):
                return f"not UTC: {value!r}"
            return value.strftime("%Y-%m-%dT%H:%M:%SZ")
        return value.strftime("%Y-%m-%dT%H:%M:%S")
    return value.strftime("%Y-%m-%d")


def vcard(i, text, want):
    card = vobject.readOne(text)
    check(i, "version", card.version.value, "3.0")
    check(i, "fn", card.fn.value, want["fn"])
    check(i, "family", card.n.value.family, want["family"])
    check(i, "given", card.n.value.given, want["given"])
    tels = [[t.value, sorted(p.upper() for p in t.params.get("TYPE", []))]
            for t in card.contents.get("tel", [])]
    check(i, "tel", tels, [[v, sorted(ts)] for v, ts in want["tel"]])
    check(i, "email", [e.value for e in card.contents.get("email", [])], want["email"])
    for key in ("title", "url", "note"):
        if key in want:
            check(i, key, card.contents[key][0].value, want[key])
    if "org" in want:
        check(i, "org", card.org.value, [want["org"]])
    if "adr" in want:
        a = card.adr.value
        check(i, "adr", [a.box, a.extended, a.street, a.city, a.region, a.code, a.country], want["adr"])


def event(i, text, want):
    cal = icalendar.Calendar.from_ical(text)
    check(i, "version", str(cal["VERSION"]), "2.0")
    events = list(cal.walk("VEVENT"))
    check(i, "events", len(events), 1)
    ev = events[0]
    for key in ("summary", "location", "description"):
        got = str(ev[key.upper()]) if key.upper() in ev else ""
        check(i, key, got, want[key])
    check(i, "dtstart", when(ev.decoded("DTSTART")), want["dtstart"])
    check(i, "dtend", when(ev.decoded("DTEND")) if "DTEND" in ev else "", want["dtend"])
    for line in text.encode().split(b"\r\n"):
        if len(line) > 75:
            check(i, "line length", len(line), "<= 75")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    for i, c in enumerate(cases):
        text = bytes.fromhex(c["text"]).decode("utf-8")
        try:
            (vcard if c["kind"] == "vcard" else event)(i, text, c["want"])
        except Exception as e:  # a parser that refuses the text is a failure too
            global failures
            failures += 1
            print(f"case {i}: {c['kind']} not parsed: {e!r}\n{text!r}")
    print(f"payload_parse: {len(cases)} payloads, {failures} mismatches")
    sys.exit(1 if failures else 0)


main()
