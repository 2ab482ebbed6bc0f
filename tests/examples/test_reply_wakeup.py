"""The notebooks' client hears a cell's reply that comes in while it sends on the shell channel.

A stand-in kernel (a ROUTER socket) answers a request while the client's event loop is held; the
client then sends on the same channel, as the notebook client does for an output widget while it
waits for a cell's reply, and only then lets its wait run. With the plain channel the wait slept to
its timeout with the reply in (a cell of the dashboard notebook took the whole cell timeout on a
loaded machine); the notebooks' channel hands the reply over at once.
"""
import asyncio
import time

import zmq
import zmq.asyncio
from jupyter_client.session import Session

from notebooks import WakingKernelClient

WAIT = 5.0


async def _reply_time(channel_class):
    context = zmq.asyncio.Context()
    kernel = zmq.Context.instance().socket(zmq.ROUTER)
    client = context.socket(zmq.DEALER)
    try:
        kernel.linger = client.linger = 0
        port = kernel.bind_to_random_port("tcp://127.0.0.1")
        client.connect(f"tcp://127.0.0.1:{port}")
        session = Session(key=b"", username="test")
        channel = channel_class(client, session)
        channel.send(session.msg("execute_request", content={"code": ""}))
        assert kernel.poll(WAIT * 1000), "the stand-in kernel got no request"
        identity = session.feed_identities(kernel.recv_multipart())[0]

        waiting = asyncio.ensure_future(channel.get_msg(timeout=WAIT))
        await asyncio.sleep(0.2)  # the wait is on, with nothing in yet
        # The loop is held from here to the await below: the reply comes in meanwhile, and the
        # client sends before its loop could look at the socket.
        session.send(kernel, "execute_reply", content={"status": "ok"}, ident=identity)
        time.sleep(0.3)
        channel.send(session.msg("comm_msg", content={"comm_id": "output", "data": {}}))
        start = time.monotonic()
        reply = await waiting
        took = time.monotonic() - start
    finally:
        client.close()
        kernel.close()
        context.term()
    assert reply["msg_type"] == "execute_reply"
    return took


def test_reply_during_a_send_reaches_the_waiting_client():
    took = asyncio.run(_reply_time(WakingKernelClient.shell_channel_class))
    assert took < WAIT / 2, f"the reply waited {took:.1f} s for the end of the client's wait"
