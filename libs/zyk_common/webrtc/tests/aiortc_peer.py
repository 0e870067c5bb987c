#!/usr/bin/env python3
"""A data-channel peer on aiortc for the interoperability tests.

Speaks one JSON object per line: reads commands on stdin, writes replies on
stdout. Host candidates on 127.0.0.1 only. Every message that arrives on the
data channel is sent back unchanged, until told otherwise.

  argv[1]: "answer" or "offer"
  argv[2] (optional): JSON settings, {"turn": {"url": "turn:127.0.0.1:3478",
          "username": "u", "credential": "p"}} adds a TURN server.

  answer mode:
    in:  {"offer": sdp, "candidates": ["candidate:...", ...]}
    out: {"answer": sdp}                  (its candidates are in the SDP)
  offer mode:
    out: {"offer": sdp}                   (channel "bootstrap", candidates in the SDP)
    in:  {"answer": sdp, "candidates": [...]}
  then, in both modes:
    out: {"open": true}                   once the data channel is open
    in:  {"echo": false}                  stops echoing; out: {"echo": false}
    in:  {"flood": {"count": n, "size": s}}
         queues n messages of one header byte 0 and s payload bytes: the
         message's index (4 bytes, big-endian), then s - 4 bytes of the
         index modulo 251; out: {"flooded": n} once all are queued
    in:  {"message": n}                   queues one message of n bytes (0 then
                                          the bytes 1, 2, ... modulo 256);
                                          out: {"queued": n}
    in:  {"close": true}                  closes the peer connection
    out: {"closed": true}                 when the channel or connection ended
"""

import asyncio
import json
import struct
import sys

import aioice.ice
from aiortc import RTCConfiguration, RTCIceServer, RTCPeerConnection, RTCSessionDescription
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


def flood_message(index, size):
    body = struct.pack(">I", index) + bytes([index % 251]) * (size - 4)
    return b"\x00" + body


async def main(mode, settings):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

    servers = []
    if "turn" in settings:
        t = settings["turn"]
        servers.append(RTCIceServer(urls=t["url"], username=t["username"], credential=t["credential"]))
    pc = RTCPeerConnection(RTCConfiguration(iceServers=servers))
    ended = asyncio.Event()
    state = {"channel": None, "echo": True}

    def serve(channel):
        state["channel"] = channel

        @channel.on("open")
        def on_open():
            say({"open": True})

        if channel.readyState == "open":
            say({"open": True})

        @channel.on("message")
        def on_message(message):
            if state["echo"]:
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
            channel = state["channel"]
            if "echo" in command:
                state["echo"] = bool(command["echo"])
                say({"echo": state["echo"]})
            elif "flood" in command:
                count, size = command["flood"]["count"], command["flood"]["size"]
                for i in range(count):
                    channel.send(flood_message(i, size))
                say({"flooded": count})
            elif "message" in command:
                n = command["message"]
                channel.send(b"\x00" + (bytes(range(256)) * (n // 256 + 1))[1:n])
                say({"queued": n})

    task = asyncio.ensure_future(commands())
    await ended.wait()
    task.cancel()
    await pc.close()
    say({"closed": True})


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], json.loads(sys.argv[2]) if len(sys.argv) > 2 else {}))
