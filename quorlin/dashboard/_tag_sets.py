"""Sets of names kept in the tags of a tracking-store experiment, without a length limit.

The tracking library caps an experiment tag's value at 5,000 characters, while an experiment
that lives for months links hundreds of models. A set is therefore kept as its names joined
by "," and cut, at the last "," that fits, into pieces of at most that length: the first
piece in the tag itself ("models"), the next ones in "models.2", "models.3", ... The pieces
joined end to end give the whole text back. A set that fits one tag is stored exactly as
before, so experiments stored earlier read as they are, and an older reader of the first tag
still finds the names that it holds whole (each piece but the last ends with ",").
"""

# The tracking library's limit on the value of an experiment tag.
TAG_VALUE_LIMIT = 5000

# The texts that stand for the empty set.
EMPTY_SET_TEXTS = ("", "{}")


def continuation_key(key, number):
    """The tag of the piece ``number`` (2, 3, ...) of the set ``key``."""
    return key + "." + str(number)


def is_piece_of(tag, key):
    """Whether the tag named ``tag`` holds a piece of the set ``key`` (the first one or a later one)."""
    if tag == key:
        return True
    prefix = key + "."
    return tag.startswith(prefix) and tag[len(prefix):].isdigit() and int(tag[len(prefix):]) >= 2


def set_text(tags, key):
    """The whole text of the set ``key`` (its pieces joined), None when the tag is absent."""
    if key not in tags:
        return None
    pieces = [str(tags[key])]
    number = 2
    while continuation_key(key, number) in tags:
        pieces.append(str(tags[continuation_key(key, number)]))
        number += 1
    return "".join(pieces)


def split_members(text):
    """The names of a set's text, without empty pieces, "{}" or repeats, in their order."""
    names = []
    seen = set()
    for piece in str(text).split(","):
        if piece not in EMPTY_SET_TEXTS and piece not in seen:
            seen.add(piece)
            names.append(piece)
    return names


def set_members(tags, key):
    """The names of the set ``key`` (an empty list when the tag is absent)."""
    text = set_text(tags, key)
    return [] if text is None else split_members(text)


def first_member(tags, key):
    """The first name of the set ``key`` (its text up to the first ","), "" when absent."""
    text = set_text(tags, key)
    return "" if text is None else text.split(",")[0]


def pieces_of(text, limit=TAG_VALUE_LIMIT):
    """``text`` cut into pieces of at most ``limit`` characters that join back into it, each cut
    just after a "," where one lies in reach (a single name longer than a tag is cut where it must)."""
    pieces = []
    while len(text) > limit:
        cut = text.rfind(",", 0, limit)
        cut = limit if cut < 0 else cut + 1
        pieces.append(text[:cut])
        text = text[cut:]
    pieces.append(text)
    return pieces


def set_writes(tags, key, text):
    """The (tag, value) writes that store ``text`` as the set ``key`` over the tags ``tags`` held
    now: its pieces, then the empty text in each later piece left from a longer set."""
    writes = []
    pieces = pieces_of(text)
    for number, piece in enumerate(pieces, start=1):
        writes.append((key if number == 1 else continuation_key(key, number), piece))
    number = len(pieces) + 1
    while continuation_key(key, number) in tags:
        if tags[continuation_key(key, number)] != "":
            writes.append((continuation_key(key, number), ""))
        number += 1
    return writes
