import pytest

from lumaplot.render.local_server.local_resource_container import HOST, LocalResourceContainer
from lumaplot.render.local_server.local_storage import LocalStorage
from lumaplot.render.local_server.utils import add_share_data, get_resource, update_resource


def test_container_wraps_the_object_itself():
    obj = {"a": 1}
    container = LocalResourceContainer(obj, id="x")
    assert container.unwrap() is obj
    assert (container.id, container.server_port) == ("x", None)
    assert container.url_prefix.startswith(HOST) and HOST == "http://127.0.0.1"
    assert LocalResourceContainer(1).id == "1"


def test_share_replace_and_read_back():
    obj = {"k": [1]}
    add_share_data("rs-same", obj)
    assert get_resource("rs-same") is obj
    add_share_data("rs-same", "second")
    assert get_resource("rs-same") == "second"
    assert LocalStorage().get_resource("rs-same") is LocalStorage.resources["rs-same"]


def test_absent_identifier():
    with pytest.raises(Exception):
        get_resource("rs-never-stored")
    assert LocalStorage().get_resource("rs-never-stored") is None
    with pytest.raises(Exception):
        update_resource("rs-never-stored", {"a": 1})
    assert "rs-never-stored" not in LocalStorage.resources
    add_share_data("rs-never-stored", {"a": 1})
    assert get_resource("rs-never-stored") == {"a": 1}


def test_update_merges_in_place():
    def callback(js_input, record):
        return "<b>hi</b>"

    add_share_data("rs-event", {"func": callback, "link_id": "old"})
    earlier = get_resource("rs-event")
    update_resource("rs-event", {"link_id": "new", "selected": [1, 2]})
    for record in (earlier, get_resource("rs-event")):
        assert record == {"func": callback, "link_id": "new", "selected": [1, 2]}


def test_update_of_a_non_dictionary_fails():
    add_share_data("rs-func", len)
    with pytest.raises(TypeError):
        update_resource("rs-func", {"a": 1})
