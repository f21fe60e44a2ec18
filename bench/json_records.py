"""The JSON document the codec benchmarks time: records of nested objects,
arrays, strings with non-ASCII text and escapes, integers, floats, logic
values and nulls, from a fixed seed so that every run times the same text.

    import json_records   # bench/ is the script's own folder, so on sys.path
    text = json_records.document(WORDS, count=40_000)
    text = json_records.document(WORDS, megabytes=20, y_digits=None)
"""
import json
import random


def rounded(value, digits):
    return value if digits is None else round(value, digits)


def document(words, count=None, megabytes=None, y_digits=6):
    """The records' JSON text: `count` records, or as many as reach
    `megabytes` (each record's text counted with a separator); `y` rounded
    to `y_digits` places, or left whole when that is None."""
    rng = random.Random(7)
    records = []
    size = 0
    i = 0
    while (count is None or i < count) and (megabytes is None or size < megabytes * 1_000_000):
        record = {
            "id": i,
            "name": " ".join(rng.choice(words) for _ in range(3)),
            "score": round(rng.uniform(-1000, 1000), 4),
            "tags": [rng.choice(words) for _ in range(rng.randint(0, 4))],
            "active": rng.random() < 0.5,
            "parent": None if i % 3 else i // 3,
            "position": {"x": rng.randint(-10**6, 10**6), "y": rounded(rng.uniform(0, 1), y_digits),
                         "z": [1, 2.5, -3e2]},
        }
        if megabytes is not None:
            size += len(json.dumps(record)) + 2
        records.append(record)
        i += 1
    return json.dumps({"records": records, "count": len(records)})
