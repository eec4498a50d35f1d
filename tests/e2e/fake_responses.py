"""A loopback model endpoint that speaks the Responses API's streamed form, for the
real Codex program in the end-to-end tests. It answers every writing turn with a
`writingResponse` built from the request's own blocks:

- instruction holding "HOSTILE": a reply and an edit of HTML, Markdown and a link;
- instruction holding "SLOW": waits `slow_seconds` before answering (Stop, kills);
- otherwise: replaces "dark" by "bright" in the first block that has it.

Every request body is appended to `log_path` as one JSON line.
"""
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOSTILE = ('<a href="https://evil.test/">click</a> <img src=x onerror="document.title=\'owned\'"> '
           '<button>Press</button> **bold** [link](https://evil.test/)')


def _request_of(body):
    """The writing request's JSON object inside the turn's input, or None."""
    decoder = json.JSONDecoder()
    texts = []
    for item in body.get("input", []) if isinstance(body.get("input"), list) else []:
        content = item.get("content") if isinstance(item, dict) else None
        if isinstance(content, str):
            texts.append(content)
        elif isinstance(content, list):
            texts.extend(part.get("text", "") for part in content if isinstance(part, dict))
    for text in reversed(texts):
        start = text.find('{"instruction"')
        if start >= 0:
            try:
                return decoder.raw_decode(text[start:])[0]
            except ValueError:
                continue
    return None


def writing_response(request):
    """The reply and edits for one writing request."""
    instruction = request.get("instruction", "")
    blocks = request.get("document", {}).get("blocks", [])
    if "HOSTILE" in instruction:
        first = blocks[0]["blockId"] if blocks else "b0"
        return {"reply": HOSTILE, "edits": [{"blockId": first, "text": HOSTILE}]}
    for block in blocks:
        if "dark" in block.get("text", ""):
            return {"reply": "Here is a brighter line.",
                    "edits": [{"blockId": block["blockId"], "text": block["text"].replace("dark", "bright")}]}
    return {"reply": "Nothing to change.", "edits": []}



def _reply(handler, content_type, body):
    """Answers the request with status 200 and `body`."""
    handler.send_response(200)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)

class FakeResponses:
    """The endpoint on 127.0.0.1; `base_url` is what Codex's provider names."""

    def __init__(self, log_path, slow_seconds=30):
        self.log_path = log_path
        self.slow_seconds = slow_seconds
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with open(outer.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps({"get": self.path}) + "\n")
                _reply(self, "application/json", b'{"object":"list","data":[]}')

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                raw = self.rfile.read(length)
                try:
                    body = json.loads(raw or b"{}")
                except ValueError:
                    body = {}
                with open(outer.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps({"path": self.path, "body": body}) + "\n")
                request = _request_of(body)
                if request is not None and "SLOW" in request.get("instruction", ""):
                    time.sleep(outer.slow_seconds)
                if request is not None:
                    text = json.dumps(writing_response(request))
                else:
                    # A turn that is not a writing request (a summary): plain text.
                    text = "A short summary of the chapter."
                outer._stream(self, text)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base_url = f"http://127.0.0.1:{self.server.server_address[1]}/v1"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def _stream(self, handler, text):
        events = [
            {"type": "response.created", "response": {"id": "resp_1"}},
            {"type": "response.output_item.added",
             "item": {"type": "message", "role": "assistant", "id": "msg_1", "content": []}},
            {"type": "response.output_text.delta", "item_id": "msg_1", "delta": text},
            {"type": "response.output_item.done",
             "item": {"type": "message", "role": "assistant", "id": "msg_1",
                      "content": [{"type": "output_text", "text": text}]}},
            {"type": "response.completed",
             "response": {"id": "resp_1", "usage": {
                 "input_tokens": 10, "input_tokens_details": None, "output_tokens": 10,
                 "output_tokens_details": None, "total_tokens": 20}}},
        ]
        payload = "".join(f"event: {e['type']}\ndata: {json.dumps(e)}\n\n" for e in events).encode()
        _reply(handler, "text/event-stream", payload)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def codex_home(folder, base_url):
    """Writes a Codex home in `folder` whose provider is the fake endpoint; answers
    the environment that makes Codex use it."""
    import os
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.toml"), "w", encoding="utf-8") as f:
        f.write('model = "fake-model"\nmodel_provider = "fake"\n\n'
                '[model_providers.fake]\nname = "Fake"\n'
                f'base_url = "{base_url}"\nwire_api = "responses"\nrequires_openai_auth = true\n')
    return {"CODEX_HOME": folder}
