"""Sets of names kept in the tags of a tracking-store experiment, without a length limit.

The tracking library caps an experiment tag's value at 5,000 characters, while an experiment
that lives for months links hundreds of models. A set is therefore kept as its names joined
by "," and cut, at the last "," that fits, into pieces of at most that length: the first
piece in the tag itself ("models"), the next ones in "models.2", "models.3", ... Each piece
holds whole names (a name is far shorter than a tag), and the end of a piece parts names as a
"," does, so the set is the names of all its pieces. A set that fits one tag is stored exactly
as before, so experiments stored earlier read as they are, and an older reader of the first
tag still finds the names that it holds whole.

A change is written one tag at a time, in an order that a stop after any write leaves
readable: every name that the set keeps is in some piece at every moment (``set_writes``).
"""
# The tracking library's limit on the value of an experiment tag.
TAG_VALUE_LIMIT = 5000

# The texts that stand for the empty set.
EMPTY_SET_TEXTS = ("", "{}")
# What parts the names of a set.
SEPARATOR = ","
# What parts a model's link, "<data set>:<model>": the data set's name from the model's.
MODEL_LINK_SEPARATOR = ":"


def link_name_problem(name, data_set):
    """Why an experiment's links cannot hold the registered name ``name`` whole, or None.

    A link set parts its names at ",", and a model is linked as its data set's name, ":" and
    its own name (read back up to the first ":"); a name that is one of the texts of the empty
    set would read as no name. ``data_set`` is true for a data set's name (raw or processed),
    false for a model's.
    """
    text = str(name)
    if SEPARATOR in text:
        return ("it must not contain " + repr(SEPARATOR) + ": an experiment's links part their names at "
                + repr(SEPARATOR))
    if not data_set:
        return None
    if MODEL_LINK_SEPARATOR in text:
        return ("it must not contain " + repr(MODEL_LINK_SEPARATOR) + ": an experiment links each model as its "
                "data set's name, " + repr(MODEL_LINK_SEPARATOR) + " and the model's name")
    if text in EMPTY_SET_TEXTS:
        return "it must not be " + repr(text) + ": an experiment's links read it as no name"
    return None


def model_link(dataset, model):
    """The link of the model ``model`` registered for the data set ``dataset``."""
    return str(dataset) + MODEL_LINK_SEPARATOR + str(model)


def link_parts(link):
    """(data set, model) of a model's link, parted at its first ":" (a data set's name holds
    none); None for a member that holds no ":"."""
    dataset, separator, model = str(link).partition(MODEL_LINK_SEPARATOR)
    return (dataset, model) if separator else None


def continuation_key(key, number):
    """The tag of the piece ``number`` (2, 3, ...) of the set ``key``."""
    return key + "." + str(number)


def is_piece_of(tag, key):
    """Whether the tag named ``tag`` holds a piece of the set ``key`` (the first one or a later one)."""
    if tag == key:
        return True
    prefix = key + "."
    return tag.startswith(prefix) and tag[len(prefix):].isdigit() and int(tag[len(prefix):]) >= 2


def _pieces(tags, key):
    pieces = [str(tags[key])]
    number = 2
    while continuation_key(key, number) in tags:
        pieces.append(str(tags[continuation_key(key, number)]))
        number += 1
    return pieces


def set_text(tags, key):
    """The whole text of the set ``key`` (its pieces joined by ","), None when the tag is absent.

    A piece's end parts names: a piece that the set's last write left ending in a name, beside a
    later one that starts with a name, holds two names, not one.
    """
    if key not in tags:
        return None
    return SEPARATOR.join(_pieces(tags, key))


def split_members(text):
    """The names of a set's text, without empty pieces, "{}" or repeats, in their order."""
    names = []
    seen = set()
    for piece in str(text).split(SEPARATOR):
        if piece not in EMPTY_SET_TEXTS and piece not in seen:
            seen.add(piece)
            names.append(piece)
    return names


def set_members(tags, key):
    """The names of the set ``key`` (an empty list when the tag is absent)."""
    text = set_text(tags, key)
    return [] if text is None else split_members(text)


def first_member(tags, key):
    """The first name of the set ``key`` (its first piece up to its first ","), "" when absent."""
    return "" if key not in tags else str(tags[key]).split(SEPARATOR)[0]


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


def _ordered(tags, key, writes, kept):
    """``writes`` in an order in which, after each one, every name of ``kept`` is still in a
    piece: of the writes left, the first (in the given order) that keeps them all."""
    current = dict(tags)
    pending = list(writes)
    ordered = []
    while pending:
        chosen = 0
        for index, (tag, value) in enumerate(pending):
            trial = dict(current)
            trial[tag] = value
            if kept <= set(set_members(trial, key)):
                chosen = index
                break
        tag, value = pending.pop(chosen)
        current[tag] = value
        ordered.append((tag, value))
    return ordered


def set_writes(tags, key, text):
    """The (tag, value) writes that store ``text`` as the set ``key`` over the tags ``tags`` held
    now: its pieces, and the empty text in each later piece left from a longer set, in the order
    to write them; a tag that already holds its value is not written.

    A name that a change keeps may move from one piece to another: to a later one when names
    are added (the pieces before the last fill up), to an earlier one when names are removed.
    The writes are ordered so that a name is in its new piece before it leaves its old one
    (from the last piece to the first when the set grows, from the first to the last when it
    shrinks): a stop after any write leaves every name that the change keeps in the set, and
    adds none that it does not add.
    """
    writes = []
    pieces = pieces_of(text)
    for number, piece in enumerate(pieces, start=1):
        writes.append((key if number == 1 else continuation_key(key, number), piece))
    number = len(pieces) + 1
    while continuation_key(key, number) in tags:
        writes.append((continuation_key(key, number), ""))
        number += 1
    writes = [(tag, value) for tag, value in writes if tags.get(tag) != value]
    old, new = set(set_members(tags, key)), set(split_members(text))
    if old <= new:
        writes.reverse()
    return _ordered(tags, key, writes, old & new)
