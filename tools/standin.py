#!/usr/bin/python3
"""Local stand-in for the Tavlo listen-link service: a test peer and a local demo, not part of either program.

It answers every request the programs make (API, sign-in page, studio page, live metadata) on one loopback
port, records what it received, and can be told how to answer the next requests of a route.

Routes (name in brackets, used by the control interface):
  GET   /api/ping                  [ping]         identity for a bearer token
  POST  /api/studio-link           [studio-link]  {"url": "<web>/studio#t=<studio token>"}
  POST  /api/upload                [upload]       multipart form; stores the file; {"url", "token"}
  PATCH /api/links/<id>            [links]        link edit, authorised by a studio token
  GET   /apps/quorvel/auth?cb=...  [auth]         sign-in page: sends the browser to cb?token=<token>
  GET   /studio                    [studio]       studio page
  GET   /live/<code>/meta          [meta]         {"senderName", "title"}
  GET   /l/<id>, /files/<id>       [listen]       listen page and the stored file (demo only)

Control (never recorded):
  GET  /_standin/requests          every recorded request, oldest first
  POST /_standin/answer            {"route", "status", "body", "contentType", "delayMs", "drop",
                                    "readBytesPerSecond", "writeBytesPerSecond", "endless", "location",
                                    "times"}: how to answer the route's next requests ("writeBytesPerSecond":
                                    the body goes out at that rate, and the record's "bodyBytesSent" counts what
                                    went; "endless": after the body, filler bytes until the peer leaves;
                                    "location": a Location header, to send a client elsewhere)
                                    ("times" n: the next n requests, queued after earlier counted answers;
                                    -1: every request until reset, replacing what was queued;
                                    "hold": true: the request waits, once read, until released)
  POST /_standin/release           {"route"}: held requests of the route, now and later, are answered
  POST /_standin/config            {"authToken": ..., "identity": {...}}
  POST /_standin/reset             forget answers, records and configuration
  GET  /_standin/instance          {"instance": the --instance text}: which stand-in holds the port
"""

import argparse
import asyncio
import hashlib
import json
import os
import secrets
import socket
import sys
import tempfile
import urllib.parse

from aiohttp import web

ROUTE_PREFIXES = [
    ("/api/ping", "ping"),
    ("/api/studio-link", "studio-link"),
    ("/api/upload", "upload"),
    ("/api/links/", "links"),
    ("/apps/quorvel/auth", "auth"),
    ("/studio", "studio"),
    ("/live/", "meta"),
    ("/l/", "listen"),
    ("/files/", "listen"),
]

DEFAULT_IDENTITY = {
    "email": "producer@example.test",
    "name": "Stand-in Producer",
    "avatar": "",
    "caps": {"maxFileBytes": 524288000},
}


def route_of(path):
    for prefix, name in ROUTE_PREFIXES:
        if path == prefix or path.startswith(prefix.rstrip("/") + "/") or path.startswith(prefix + "?"):
            return name
    return "other"


class StandIn:
    def __init__(self, base, data_dir, instance):
        self.base = base
        self.data_dir = data_dir
        self.instance = instance
        self.reset()

    def reset(self):
        self.records = []
        self.answers = {}
        self.auth_token = "standin-token+/=%"
        self.identity = json.loads(json.dumps(DEFAULT_IDENTITY))
        self.studio_tokens = set()
        self.uploads = {}
        self.released = set()

    # ---------------------------------------------------------------- answers chosen by the tests

    def take_answer(self, route):
        queue = self.answers.get(route, [])
        if not queue:
            return None
        answer = queue[0]
        times = answer.get("times", -1)
        if times > 0:
            answer["times"] = times - 1
            if answer["times"] == 0:
                queue.pop(0)
        return answer

    # ---------------------------------------------------------------- recording

    def record(self, request, **extra):
        entry = {
            "seq": len(self.records) + 1,
            "method": request.method,
            "path": request.path,
            "query": request.query_string,
            "headers": {k.lower(): v for k, v in request.headers.items()},
        }
        entry.update(extra)
        self.records.append(entry)
        return entry


def bearer(request):
    value = request.headers.get("Authorization", "")
    return value[len("Bearer "):] if value.startswith("Bearer ") else ""


def json_answer(obj, status=200):
    return web.Response(status=status, text=json.dumps(obj), content_type="application/json")


async def read_body_slowly(request, bytes_per_second):
    chunks = []
    chunk = max(1024, bytes_per_second // 10)
    while True:
        data = await request.content.read(chunk)
        if not data:
            break
        chunks.append(data)
        await asyncio.sleep(len(data) / bytes_per_second)
    return b"".join(chunks)


async def wait_while_connected(request, seconds):
    """Sleeps, but notices a client that hangs up meanwhile (this aiohttp does not cancel the handler)."""
    loop = asyncio.get_running_loop()
    end = loop.time() + seconds
    while loop.time() < end:
        if request.transport is None or request.transport.is_closing():
            raise ConnectionResetError("the client hung up")
        await asyncio.sleep(min(0.05, max(0.0, end - loop.time())))


async def wait_until_released(state, request, route):
    while route not in state.released:
        await wait_while_connected(request, 0.05)


async def read_multipart(state, request, entry, answer):
    """Reads the form part by part, storing file parts; returns the list of fields in the order received."""
    throttle = (answer or {}).get("readBytesPerSecond", 0)
    fields = []
    reader = await request.multipart()
    while True:
        part = await reader.next()
        if part is None:
            break
        field = {
            "name": part.name,
            "filename": part.filename,
            "contentType": part.headers.get("Content-Type", ""),
            "disposition": part.headers.get("Content-Disposition", ""),
        }
        if part.filename is None:
            field["value"] = (await part.read()).decode("utf-8", "replace")
        else:
            digest = hashlib.sha256()
            size = 0
            fd, path = tempfile.mkstemp(dir=state.data_dir, prefix="upload-")
            try:
                with os.fdopen(fd, "wb") as out:
                    while True:
                        data = await part.read_chunk(1 << 20 if not throttle else max(1024, throttle // 10))
                        if not data:
                            break
                        out.write(data)
                        digest.update(data)
                        size += len(data)
                        if throttle:
                            await asyncio.sleep(len(data) / throttle)
            except BaseException:  # the client hung up (or the stand-in stops): keep no partial upload
                os.unlink(path)
                raise
            field.update({"size": size, "sha256": digest.hexdigest(), "stored": path})
        fields.append(field)
        entry["fields"] = fields
    return fields


def make_app(state):
    async def dispatch(request):
        route = route_of(request.path)
        answer = state.take_answer(route)
        entry = state.record(request, route=route)

        if answer and answer.get("drop"):
            request.transport.close()
            raise asyncio.CancelledError()

        try:
            return await answer_request(state, request, route, entry, answer)
        except (ConnectionError, asyncio.CancelledError) as error:  # the client went away first
            entry["aborted"] = repr(error)
            # aiohttp takes a cancelled handler for the client's hang-up it is, without a traceback.
            raise asyncio.CancelledError() from None

    async def control(request):
        what = request.match_info["what"]
        if what == "requests":
            return json_answer(state.records)
        if what == "instance":
            return json_answer({"instance": state.instance})
        body = await request.json() if request.can_read_body else {}
        if what == "answer":
            queue = state.answers.setdefault(body["route"], [])
            # A lasting answer replaces what was queued for the route; counted ones queue up in order.
            if body.get("times", -1) < 0:
                queue.clear()
            queue.append(body)
        elif what == "config":
            if "authToken" in body:
                state.auth_token = body["authToken"]
            if "identity" in body:
                state.identity = body["identity"]
        elif what == "release":
            state.released.add(body["route"])
        elif what == "reset":
            state.reset()
        else:
            raise web.HTTPNotFound()
        return json_answer({"ok": True})

    app = web.Application(client_max_size=1 << 20)
    app.router.add_route("*", "/_standin/{what}", control)
    app.router.add_route("*", "/{tail:.*}", dispatch)
    return app


async def answer_request(state, request, route, entry, answer):
    if route == "upload" and request.content_type.startswith("multipart/"):
        await read_multipart(state, request, entry, answer)
    elif answer and answer.get("readBytesPerSecond"):
        entry["body"] = (await read_body_slowly(request, answer["readBytesPerSecond"])).decode("utf-8", "replace")
    else:
        entry["body"] = (await request.read()).decode("utf-8", "replace")

    if answer and answer.get("hold"):
        await wait_until_released(state, request, route)
    if answer and answer.get("delayMs"):
        await wait_while_connected(request, answer["delayMs"] / 1000.0)

    if answer and (answer.get("writeBytesPerSecond") or answer.get("endless")):
        entry["answered"] = answer.get("status", 200)
        return await stream_answer(request, answer, entry)

    if answer and "status" in answer:
        response = web.Response(status=answer["status"], text=answer.get("body", ""),
                                content_type=answer.get("contentType", "application/json"))
        if answer.get("location"):
            response.headers["Location"] = answer["location"]
    else:
        response = await default_answer(state, request, route, entry)

    entry["answered"] = response.status
    return response


async def stream_answer(request, answer, entry):
    """Sends the answer's body at "writeBytesPerSecond" (all at once without it), counting what went out in the
    record, then, with "endless", filler bytes for as long as the peer reads them."""
    response = web.StreamResponse(status=answer.get("status", 200))
    response.content_type = answer.get("contentType", "application/json")
    await response.prepare(request)
    rate = answer.get("writeBytesPerSecond", 0)
    body = answer.get("body", "").encode("utf-8")
    step = max(1, rate // 10) if rate else max(1, len(body))
    entry["bodyBytesSent"] = 0
    for start in range(0, len(body), step):
        await response.write(body[start:start + step])
        entry["bodyBytesSent"] = min(len(body), start + step)
        if rate:
            await wait_while_connected(request, 0.1)
    filler = b" " * (step if rate else 65536)
    while answer.get("endless"):
        await response.write(filler)
        if rate:
            await wait_while_connected(request, 0.1)  # a small write to a peer that left does not fail
        else:
            await asyncio.sleep(0)
    await response.write_eof()
    return response


async def default_answer(state, request, route, entry):
    token = bearer(request)
    method = request.method

    if route == "ping" and method == "GET":
        if not token:
            return json_answer({"message": "sign in"}, 401)
        return json_answer(state.identity)

    if route == "studio-link" and method == "POST":
        if not token:
            return json_answer({"message": "sign in"}, 401)
        studio_token = "st-" + secrets.token_urlsafe(12) + "+/"
        state.studio_tokens.add(studio_token)
        return json_answer({"url": state.base + "/studio#t=" + urllib.parse.quote(studio_token, safe="")})

    if route == "upload" and method == "POST":
        if not token:
            return json_answer({"message": "sign in"}, 401)
        fields = entry.get("fields", [])
        files = [f for f in fields if f.get("filename") is not None]
        if not files:
            return json_answer({"message": "no file in the form."}, 400)
        link_id = secrets.token_hex(6)
        state.uploads[link_id] = {"file": files[0], "fields": {f["name"]: f.get("value") for f in fields}}
        return json_answer({"url": state.base + "/l/" + link_id, "token": link_id})

    if route == "links" and method == "PATCH":
        link_id = request.path[len("/api/links/"):]
        if token not in state.studio_tokens:
            return json_answer({"message": "studio token required"}, 401)
        try:
            edits = json.loads(entry.get("body", ""))
        except ValueError:
            return json_answer({"message": "body is not JSON"}, 400)
        if link_id in state.uploads:
            state.uploads[link_id]["edits"] = edits
        return json_answer({"ok": True})

    if route == "auth" and method == "GET":
        cb = request.query.get("cb", "")
        parsed = urllib.parse.urlsplit(cb)
        if parsed.scheme != "http" or parsed.hostname != "127.0.0.1":
            return web.Response(status=400, text="cb must be a loopback address")
        separator = "&" if parsed.query else "?"
        target = cb + separator + "token=" + urllib.parse.quote(state.auth_token, safe="")
        raise web.HTTPFound(target)

    if route == "studio" and method == "GET":
        return web.Response(text="<!doctype html><title>studio</title><h1>tavlo studio (stand-in)</h1>",
                            content_type="text/html")

    if route == "meta" and method == "GET":
        parts = request.path.split("/")
        if len(parts) == 4 and parts[3] == "meta":
            return json_answer({"senderName": "Stand-in Studio", "title": "Stand-in Session"})

    if route == "listen" and method == "GET":
        link_id = request.path.split("/")[-1]
        upload = state.uploads.get(link_id)
        if upload is None:
            raise web.HTTPNotFound()
        if request.path.startswith("/files/"):
            return web.FileResponse(upload["file"]["stored"])
        title = upload["fields"].get("title") or "untitled"
        return web.Response(text="<!doctype html><title>%s</title><audio controls src='/files/%s'></audio>"
                            % (json.dumps(title)[1:-1].replace("<", ""), link_id), content_type="text/html")

    raise web.HTTPNotFound()


async def watch_parent(parent_pid):
    """Ends the stand-in when the process that started it is gone, so a crashed test leaves no server."""
    while True:
        await asyncio.sleep(0.5)
        if os.getppid() != parent_pid:
            os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=47780)
    parser.add_argument("--data-dir", default=None, help="where uploaded files are kept (default: a temporary folder)")
    parser.add_argument("--exit-with-parent", action="store_true")
    parser.add_argument("--instance", default="", help="a name the starter can check the port's owner against")
    args = parser.parse_args()

    data_dir = args.data_dir or tempfile.mkdtemp(prefix="tavlo-standin-")
    os.makedirs(data_dir, exist_ok=True)
    state = StandIn("http://%s:%d" % (args.host, args.port), data_dir, args.instance)

    async def start(app):
        if args.exit_with_parent:
            app["watch"] = asyncio.ensure_future(watch_parent(os.getppid()))

    # The port is taken before anything says it listens: a port another program holds ends the stand-in here,
    # saying so, instead of after a "listening" line.
    try:
        listener = socket.create_server((args.host, args.port))
    except OSError as error:
        print("standin: cannot listen on %s:%d: %s. Another program holds the port: stop it, or give the "
              "stand-in another one (--port; tools/build.sh and tools/run.sh take it from TAVLO_STANDIN_PORT)."
              % (args.host, args.port, os.strerror(error.errno)), file=sys.stderr, flush=True)
        return 2
    app = make_app(state)
    app.on_startup.append(start)
    print("standin: listening on http://%s:%d, files in %s" % (args.host, args.port, data_dir), flush=True)
    web.run_app(app, sock=listener, print=None, access_log=None, handle_signals=True)


if __name__ == "__main__":
    sys.exit(main())
