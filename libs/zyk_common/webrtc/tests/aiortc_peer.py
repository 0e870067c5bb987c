#!/usr/bin/env python3
"""A data-channel peer on aiortc for the interoperability test.

Speaks one JSON object per line: reads commands on stdin, writes replies on
stdout. Host candidates on 127.0.0.1 only. Every message that arrives on the
data channel is sent back unchanged.

  answer mode (argv[1] == "answer"):
    in:  {"offer": sdp, "candidates": ["candidate:...", ...]}
    out: {"answer": sdp}                  (its candidates are in the SDP)
  offer mode (argv[1] == "offer"):
    out: {"offer": sdp}                   (channel "bootstrap", candidates in the SDP)
    in:  {"answer": sdp, "candidates": [...]}
  then, in both modes:
    in:  {"close": true}                  closes the peer connection
    out: {"closed": true}                 when the channel or connection ended
"""

import asyncio
import json
import sys

import aioice.ice
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


async def read_line(reader):
    line = await reader.readline()
    if not line:
        return None
    return json.loads(line)


async def add_candidates(pc, texts):
    for text in texts:
        cand = candidate_from_sdp(text.split(":", 1)[1])
        cand.sdpMid = "0"
        cand.sdpMLineIndex = 0
        await pc.addIceCandidate(cand)


async def main(mode):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

    pc = RTCPeerConnection()
    ended = asyncio.Event()

    def serve(channel):
        @channel.on("message")
        def on_message(message):
            channel.send(message)

        @channel.on("close")
        def on_close():
            ended.set()

    @pc.on("connectionstatechange")
    def on_state():
        if pc.connectionState in ("closed", "failed"):
            ended.set()

    if mode == "answer":
        pc.on("datachannel", serve)
        request = await read_line(reader)
        await pc.setRemoteDescription(RTCSessionDescription(request["offer"], "offer"))
        await add_candidates(pc, request["candidates"])
        await pc.setLocalDescription(await pc.createAnswer())
        say({"answer": pc.localDescription.sdp})
    else:
        serve(pc.createDataChannel("bootstrap"))
        await pc.setLocalDescription(await pc.createOffer())
        say({"offer": pc.localDescription.sdp})
        request = await read_line(reader)
        await pc.setRemoteDescription(RTCSessionDescription(request["answer"], "answer"))
        await add_candidates(pc, request["candidates"])

    async def commands():
        while True:
            command = await read_line(reader)
            if command is None or command.get("close"):
                await pc.close()
                ended.set()
                return

    task = asyncio.ensure_future(commands())
    await ended.wait()
    task.cancel()
    await pc.close()
    say({"closed": True})


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
