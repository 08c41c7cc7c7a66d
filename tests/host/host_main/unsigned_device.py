# A device the host does not know, reaching it through the gate's LAN port
# with a real WebSocket client (Python's websockets): it asks for the state
# without signing in and prints the one answer it gets as JSON.
#   unsigned_device.py <LAN port>
import asyncio
import json
import sys

import websockets


async def main():
    url = "ws://127.0.0.1:%s/" % sys.argv[1]
    async with websockets.connect(url, compression=None, open_timeout=60) as ws:
        await ws.send(json.dumps({"type": "snapshot.request", "requestId": "s"}))
        print(await asyncio.wait_for(ws.recv(), 60))


asyncio.run(main())
