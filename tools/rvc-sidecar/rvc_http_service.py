#!/usr/bin/env python3
"""Stand-in for the local voice-conversion service.

This is NOT voice conversion. It speaks the service's HTTP interface on 127.0.0.1 so that the
player can start, reuse, stop and poll it like the real service, and its "conversion" only shifts
the pitch of the input vocal by `transpose` semitones (with sox when it is installed, else with a
crude grain resampler on 16-bit PCM WAV), keeping the duration. Python standard library only.

    rvc_http_service.py --port 50123 --runtime-dir /path/to/rvc-runtime

Interface:
    GET  /v1/health                 {"ok", "runtimeVersion", "device", "cudaAvailable"}
    POST /v1/rvc/jobs               job JSON -> job status ("queued")
    GET  /v1/rvc/jobs/<id>          job status
    POST /v1/rvc/jobs/<id>/cancel   job status ("cancelled" unless it had ended; answered once a
                                    running job stopped and removed its partial output)

Job status: {"jobId", "status", "progress", "message", "outputAudioPath", "outputHarmonyPath",
"errorMessage"}; status moves queued -> running -> succeeded | failed | cancelled. Jobs run one at
a time, in the order they arrive; the output file is written into the job's outputDir.

Test modes, chosen by environment variables:
    RVC_STANDIN_EXIT_AT_START=<code>   exit with that code before listening
    RVC_STANDIN_START_DELAY=<seconds>  wait that long before listening
    RVC_STANDIN_NEVER_ANSWER=1         listen, but never answer a request
    RVC_STANDIN_HEALTH_OK=0            the health reply says "ok": false
    RVC_STANDIN_FAIL_JOBS=1            every job fails
    RVC_STANDIN_JOB_SECONDS=<seconds>  every job runs at least that long
    RVC_STANDIN_NO_SOX=1               use the built-in transform even when sox is installed
"""

import argparse
import array
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import threading
import time
import uuid
import wave
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

RUNTIME_VERSION = "standin-1"
OUTPUT_NAME = "converted-vocal.wav"


def log(message):
    print(f"[rvc-standin] {message}", file=sys.stderr, flush=True)


class JobCancelled(Exception):
    pass


class Job:
    def __init__(self, job_id, request):
        self.id = job_id
        self.request = request
        self.status = "queued"
        self.progress = 0
        self.message = "排队中"
        self.output = None
        self.error = None
        self.cancel = threading.Event()
        self.process = None
        self.taken = False  # the worker began it
        self.stopped = threading.Event()  # the worker is done with it, partial output removed

    def to_json(self):
        return {
            "jobId": self.id,
            "status": self.status,
            "progress": self.progress,
            "message": self.message,
            "outputAudioPath": self.output,
            "outputHarmonyPath": None,
            "errorMessage": self.error,
        }


class Service:
    def __init__(self, runtime_dir):
        self.runtime_dir = runtime_dir
        self.jobs = {}
        self.lock = threading.Lock()
        self.pending = queue.Queue()
        threading.Thread(target=self.worker, daemon=True).start()

    def submit(self, request):
        job = Job(uuid.uuid4().hex, request)
        with self.lock:
            self.jobs[job.id] = job
            snapshot = job.to_json()
        self.pending.put(job)
        log(f"job {job.id} queued: {request.get('inputAudioPath')}")
        return snapshot

    def snapshot(self, job_id):
        with self.lock:
            job = self.jobs.get(job_id)
            return job.to_json() if job else None

    def cancel(self, job_id):
        with self.lock:
            job = self.jobs.get(job_id)
            if job is None:
                return None
            if job.status not in ("queued", "running"):
                return job.to_json()
            job.cancel.set()
            if job.process is not None:
                job.process.terminate()
            taken = job.taken
        # A job under way stops at its next step and removes what it wrote; it counts as cancelled
        # only once nothing of it is left (waited for well within the player's 8 s for the answer).
        if taken:
            job.stopped.wait(5)
        with self.lock:
            if job.status in ("queued", "running"):
                job.status, job.message = "cancelled", "已取消"
                log(f"job {job_id} cancelled")
            return job.to_json()

    def update(self, job, **fields):
        with self.lock:
            if job.cancel.is_set():
                raise JobCancelled()
            for key, value in fields.items():
                setattr(job, key, value)

    def worker(self):
        while True:
            job = self.pending.get()
            with self.lock:
                if job.cancel.is_set():
                    continue
                job.taken = True
            try:
                self.update(job, status="running", progress=5, message="转换中")
                output = self.convert(job)
                self.update(job, status="succeeded", progress=100, message="转换完成", output=output)
                log(f"job {job.id} succeeded: {output}")
            except JobCancelled:
                pass
            except Exception as error:  # every failure ends the job, never the service
                try:
                    self.update(job, status="failed", message="转换失败", error=str(error))
                    log(f"job {job.id} failed: {error}")
                except JobCancelled:
                    pass
            finally:
                job.stopped.set()

    def convert(self, job):
        request = job.request
        source = request["inputAudioPath"]
        out_dir = request["outputDir"]
        params = request.get("params") or {}
        model = request.get("voiceModel") or {}
        if os.environ.get("RVC_STANDIN_FAIL_JOBS") == "1":
            raise RuntimeError("测试模式：转换失败")
        if not os.path.isfile(source):
            raise RuntimeError(f"输入音频不存在：{source}")
        if not os.path.isfile(model.get("modelPath") or ""):
            raise RuntimeError(f"音色模型文件不存在：{model.get('modelPath')}")
        os.makedirs(out_dir, exist_ok=True)
        transpose = int(params.get("transpose") or 0)
        resample = int(params.get("resampleSr") or 0)

        minimum = float(os.environ.get("RVC_STANDIN_JOB_SECONDS") or 0)
        started = time.monotonic()
        target = os.path.join(out_dir, OUTPUT_NAME)
        partial = target + ".part.wav"
        try:
            if shutil.which("sox") and os.environ.get("RVC_STANDIN_NO_SOX") != "1":
                self.convert_with_sox(job, source, partial, transpose, resample)
            else:
                pitch_shift_wav(source, partial, transpose)
            while time.monotonic() - started < minimum:
                elapsed = time.monotonic() - started
                self.update(job, progress=min(95, 5 + int(90 * elapsed / minimum)))
                time.sleep(0.1)
            self.update(job, progress=99)
            os.replace(partial, target)
        finally:
            # A job that did not finish leaves nothing behind.
            if os.path.exists(partial):
                os.remove(partial)
        return target

    def convert_with_sox(self, job, source, output, transpose, resample):
        command = ["sox", "-q", source, "-b", "16", output, "pitch", str(transpose * 100)]
        if resample > 0:
            command += ["rate", str(resample)]
        with self.lock:
            if job.cancel.is_set():
                raise JobCancelled()
            job.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, err = job.process.communicate()
        if job.cancel.is_set():
            raise JobCancelled()
        if job.process.returncode != 0:
            raise RuntimeError(f"sox 失败：{err.decode('utf-8', 'replace').strip()}")


def pitch_shift_wav(source, output, semitones, grain=2048):
    """Shifts the pitch of 16-bit PCM WAV by reading each grain at a changed speed (duration kept)."""
    with wave.open(source, "rb") as reader:
        channels, width, rate = reader.getnchannels(), reader.getsampwidth(), reader.getframerate()
        if width != 2:
            raise RuntimeError("不支持的 WAV 格式（仅支持 16 位 PCM）")
        samples = array.array("h")
        samples.frombytes(reader.readframes(reader.getnframes()))
    if sys.byteorder == "big":
        samples.byteswap()
    ratio = 2.0 ** (semitones / 12.0)
    frames = len(samples) // channels
    shifted = array.array("h", bytes(2 * frames * channels))
    for start in range(0, frames, grain):
        length = min(grain, frames - start)
        for k in range(length):
            src = start + int(k * ratio) % length
            for c in range(channels):
                shifted[(start + k) * channels + c] = samples[src * channels + c]
    if sys.byteorder == "big":
        shifted.byteswap()
    with wave.open(output, "wb") as writer:
        writer.setnchannels(channels)
        writer.setsampwidth(2)
        writer.setframerate(rate)
        writer.writeframes(shifted.tobytes())


def make_handler(service):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            log(fmt % args)

        def reply(self, status, body):
            data = json.dumps(body, ensure_ascii=False).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def segments(self):
            path = urlsplit(self.path).path
            return [unquote(part) for part in path.split("/")[1:]]

        def read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length > 0 else b""

        def do_GET(self):
            parts = self.segments()
            if parts == ["v1", "health"]:
                self.reply(200, {
                    "ok": os.environ.get("RVC_STANDIN_HEALTH_OK") != "0",
                    "runtimeVersion": RUNTIME_VERSION,
                    "device": "cpu",
                    "cudaAvailable": False,
                })
            elif len(parts) == 4 and parts[:3] == ["v1", "rvc", "jobs"]:
                job = service.snapshot(parts[3])
                self.reply(200, job) if job else self.reply(404, {"error": "job not found"})
            else:
                self.reply(404, {"error": "not found"})

        def do_POST(self):
            parts = self.segments()
            body = self.read_body()
            if parts == ["v1", "rvc", "jobs"]:
                try:
                    request = json.loads(body.decode("utf-8"))
                    if not isinstance(request, dict):
                        raise ValueError("job must be an object")
                    for key in ("inputAudioPath", "outputDir"):
                        if not isinstance(request.get(key), str) or not request[key]:
                            raise ValueError(f"missing {key}")
                except (ValueError, UnicodeDecodeError) as error:
                    self.reply(400, {"error": str(error)})
                    return
                self.reply(200, service.submit(request))
            elif len(parts) == 5 and parts[:3] == ["v1", "rvc", "jobs"] and parts[4] == "cancel":
                job = service.cancel(parts[3])
                self.reply(200, job) if job else self.reply(404, {"error": "job not found"})
            else:
                self.reply(404, {"error": "not found"})

    return Handler


def never_answer(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    log("test mode: listening without answering")
    while True:
        time.sleep(3600)


def main():
    parser = argparse.ArgumentParser(description="Stand-in local conversion service (not voice conversion)")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runtime-dir", required=True)
    args = parser.parse_args()

    exit_code = os.environ.get("RVC_STANDIN_EXIT_AT_START")
    if exit_code:
        log(f"test mode: exiting with {exit_code}")
        sys.exit(int(exit_code))
    delay = float(os.environ.get("RVC_STANDIN_START_DELAY") or 0)
    if delay > 0:
        time.sleep(delay)
    if os.environ.get("RVC_STANDIN_NEVER_ANSWER") == "1":
        never_answer(args.port)

    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(Service(args.runtime_dir)))
    server.daemon_threads = True
    log(f"listening on 127.0.0.1:{args.port}, runtime {args.runtime_dir}")
    server.serve_forever()


if __name__ == "__main__":
    main()
