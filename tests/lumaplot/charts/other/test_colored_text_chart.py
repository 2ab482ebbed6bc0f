import matplotlib
import numpy as np
import pytest
from matplotlib import colors as mcolors

import lumaplot as mc
from lumaplot.plot.charts import colored_text

REDS = [mcolors.to_hex(matplotlib.colormaps["Reds"](i)) for i in range(256)]


def _split(result):
    head, body = result.split("</style>")
    return head + "</style>", body


def _span(k, word):
    return f"<span class='span_color-{k}'>{word}</span>"


def test_style_block():
    style, body = _split(colored_text("plain text", [], np.array([]), silent=True))
    assert body == "plain text"
    assert style.startswith("<style>\n        .span_color-1 {\n          background-color: #fff5f0"
                            " ! important;\n        }\n        \n        .span_color-2 {")
    assert style.endswith(".span_color-256 {\n          background-color: #67000d ! important;"
                          "\n        }\n        </style>")
    assert style.count("background-color") == 256 and ".span_color-0 " not in style
    assert f".span_color-192 {{\n          background-color: {REDS[191]} " in style


@pytest.mark.parametrize("score, marked", [
    (0.0, "word"),
    (0.5, _span(192, "word")),
    (-1.0, _span(1, "word")),
    (1.0, _span(256, "word")),
    (2.0, _span(256, "word")),
    (-2.0, _span(0, "word")),
])
def test_score_classes(score, marked):
    _, body = _split(colored_text("a word here", ["word"], np.array([[score]]), silent=True))
    assert body == f"a {marked} here"


def test_whole_words_ignoring_case_and_counting():
    doc = "Cat and cat: concatenate the cat."
    _, body = _split(colored_text(doc, ["cat", "cat", "cat"], np.array([0.5, 1.0, -1.0]), silent=True))
    assert body == f"{_span(192, 'Cat')} and {_span(256, 'cat')}: concatenate the {_span(1, 'cat')}."
    _, body = _split(colored_text("The end of the day", ["The", "the"], np.array([0.5, 1.0]), silent=True))
    assert body == f"{_span(192, _span(256, 'The'))} end of the day"
    # Words of the inserted markup are not words of the document.
    _, body = _split(colored_text("a b", ["a", "span", "b"], np.array([0.5, 1.0, 0.0]), silent=True))
    assert body == f"{_span(192, 'a')} b"
    _, body = _split(colored_text("a class of a span", ["a", "class", "span", "a"],
                                  np.array([0.5, 1.0, 0.5, -1.0]), silent=True))
    assert body == f"{_span(192, 'a')} {_span(256, 'class')} of {_span(1, 'a')} {_span(192, 'span')}"
    # A token cannot reach across a word marked before it, nor into escaped characters.
    _, body = _split(colored_text("new york", ["york", "new york"], np.array([0.5, 1.0]), silent=True))
    assert body == f"new {_span(192, 'york')}"
    _, body = _split(colored_text("salt & amp", ["amp"], np.array([0.5]), silent=True))
    assert body == f"salt &amp; {_span(192, 'amp')}"
    _, body = _split(colored_text("nothing here", ["dog"], np.array([0.5]), silent=True))
    assert body == "nothing here"


def test_thinning_to_the_top_scores():
    doc = "one two three"
    values = np.array([0.5, 0.9, -0.95])
    _, body = _split(colored_text(doc, ["one", "two", "three"], values, top_n_colored=1, silent=True))
    assert body == f"one {_span(243, 'two')} {_span(7, 'three')}"
    _, body = _split(colored_text(doc, ["one", "two", "three"], values, top_n_colored=3, silent=True))
    assert body == f"{_span(192, 'one')} {_span(243, 'two')} {_span(7, 'three')}"


def test_document_markup_is_escaped():
    doc = "<script>alert(1)</script> & don't"
    _, body = _split(colored_text(doc, ["alert", "don't"], np.array([0.5, 0.5]), silent=True))
    assert body == (f"&lt;script&gt;{_span(192, 'alert')}(1)&lt;/script&gt; &amp; "
                    + _span(192, "don't"))
    _, body = _split(colored_text(r"a\1 b", [r"b"], np.array([0.5]), silent=True))
    assert body == r"a\1 " + _span(192, "b")


def test_display_unless_silent(capsys):
    result = colored_text("x", ["x"], np.array([0.5]), silent=True)
    assert capsys.readouterr().out == ""
    assert colored_text("x", ["x"], np.array([0.5])) == result
    assert "HTML" in capsys.readouterr().out


@pytest.mark.parametrize("doc, tokens, values, kwargs, error", [
    ("one dog", ["dog", "dog"], np.array([0.5, 0.5]), {}, IndexError),
    ("a b", ["a", "b"], np.array([0.5]), {}, IndexError),
    ("a", ["a"], np.array([0.5]), {"color_bar_range": [1]}, IndexError),
    ("a", ["a"], [0.5], {}, AttributeError),
])
def test_failures(doc, tokens, values, kwargs, error):
    with pytest.raises(error):
        colored_text(doc, tokens, values, silent=True, **kwargs)


def test_exported():
    assert mc.colored_text is colored_text
