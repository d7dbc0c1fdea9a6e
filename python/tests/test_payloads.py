"""The payload helpers: each code holds the text the library builds for its
fields, reads back, and takes the style keywords of make()."""

from __future__ import annotations

import datetime as dt

import pytest

import veltrana_qrcode as vq

CASES = [
    (vq.wifi, ("Home", "s3cret;,"), {}, "wifi", "WIFI:"),
    (vq.wifi, ("Cafe",), {"security": "nopass", "hidden": True}, "wifi", "WIFI:"),
    (vq.vcard, ("Ada Lovelace",), {"phone": "+44 20 7946 0000", "email": "ada@example.com"},
     "vcard", "BEGIN:VCARD"),
    (vq.email, ("team@example.com",), {"subject": "Hi there", "body": "See you & co"},
     "email", "mailto:team@example.com"),
    (vq.sms, ("+1 555 0100",), {"text": "On my way"}, "sms", "smsto:"),
    (vq.geo, (48.8584, 2.2945), {}, "geo", "geo:48.858400,2.294500"),
    (vq.event, ("Lunch", "2024-06-01T12:00:00Z"), {"end": "2024-06-01T13:00:00Z",
                                                   "location": "Canteen"},
     "event", "BEGIN:VCALENDAR"),
]


def _stable(text):
    # An event's DTSTAMP is the time it was built: two builds may differ there.
    return [line for line in text.splitlines() if not line.startswith("DTSTAMP:")]


def _fields(helper, args, kwargs):
    names = {vq.wifi: ["ssid", "password"], vq.vcard: ["name"], vq.email: ["to"],
             vq.sms: ["phone"], vq.geo: ["lat", "lon"], vq.event: ["title", "start"]}[helper]
    fields = dict(zip(names, args), **kwargs)
    if helper is vq.wifi:
        fields.setdefault("security", "WPA")
        if not fields.get("hidden"):
            fields.pop("hidden", None)
    return fields


@pytest.mark.parametrize("helper, args, kwargs, kind, start", CASES,
                         ids=[f"{c[3]}{i}" for i, c in enumerate(CASES)])
def test_payload_reads_back(helper, args, kwargs, kind, start):
    code = helper(*args, **kwargs)
    assert code.text.startswith(start)
    assert _stable(code.text) == _stable(vq.payload_text(kind, **_fields(helper, args, kwargs)))
    [found] = vq.decode(code.png())
    assert found.text == code.text


def test_wifi_fields():
    text = vq.wifi("Home", "pa;ss").text
    assert "S:Home;" in text and "P:pa\\;ss;" in text and text.endswith(";;")
    assert "H:true" in vq.wifi("Home", hidden=True).text


def test_vcard_and_event_parse(tmp_path):
    vobject = pytest.importorskip("vobject")
    card = vobject.readOne(vq.vcard("Ada Lovelace", email="ada@example.com").text)
    assert card.fn.value == "Ada Lovelace" and card.email.value == "ada@example.com"
    icalendar = pytest.importorskip("icalendar")
    start = dt.datetime(2024, 6, 1, 12, 0, tzinfo=dt.timezone.utc)
    ev = vq.event("Lunch", start, end=start + dt.timedelta(hours=1), location="Canteen")
    cal = icalendar.Calendar.from_ical(vq.decode(ev.png())[0].text)
    [vevent] = [c for c in cal.walk() if c.name == "VEVENT"]
    assert str(vevent["SUMMARY"]) == "Lunch" and vevent.decoded("DTSTART") == start


def test_style_keywords_style_the_payload():
    plain = vq.geo(1.5, 2.5)
    styled = vq.geo(1.5, 2.5, dots="circle", ecc="H", margin=2)
    assert styled.text == plain.text and styled.png() != plain.png()
    assert styled.ecc == "H" and len(styled.matrix) == len(plain.matrix) - 4 + \
        4 * (styled.version - plain.version)


def test_payload_failures_name_the_builder():
    with pytest.raises(vq.QRError, match=r"\S+: .+"):
        vq.geo(91.0, 0.0)
    with pytest.raises(vq.QRError, match=r"\S+: .+"):
        vq.email("")
