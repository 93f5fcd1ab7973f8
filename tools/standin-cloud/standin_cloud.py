#!/usr/bin/env python3
"""A small local stand-in for the maker's cloud API and object storage.

HTTPS on 127.0.0.1 with a test CA made by openssl at start. Requests are routed by their Host:
the API host serves /api/open/v1/…, every other host serves object storage (signed files,
uploads, the runtime manifest). The player reaches it through the development build's host map
(MORAVEL_DEV_HOST_MAP) and trusts it through MORAVEL_DEV_CA_FILE; both are written to
<state>/env once the server listens. See README.md.

Python standard library only. Demo songs (stems and word-timed lyrics) are generated here.
"""
import argparse
import base64
import hashlib
import hmac
import io
import json
import math
import os
import re
import secrets
import select
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid
import wave
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

API_HOST = "api.nabric.test"
ASSET_HOST = "nabric-assets.oss.test"
FILES_HOST = "music-files.cn-east.oss.test"
CERT_NAMES = [API_HOST, ASSET_HOST, FILES_HOST, "*.oss.test", "*.cn-east.oss.test", "nabric.test",
              "*.nabric.test"]
HOSTS = [API_HOST, ASSET_HOST, FILES_HOST]
# Selects a test's own store (objects/stores/<name>) for the runtime paths on object storage.
STORE_HEADER = "X-Standin-Store"
# The development build's updater key pair (its public half is built into the player).
UPDATE_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "update-key", "test.key")
UPDATE_PLATFORM = "linux-x86_64"
RUNNING_VERSION = os.environ.get("STANDIN_PLAYER_VERSION", "1.1.26")

DEMO_ACCOUNT = os.environ.get("STANDIN_DEMO_ACCOUNT", "demo")
DEMO_PASSWORD = os.environ.get("STANDIN_DEMO_PASSWORD", "moravel-demo")
SIGNED_URL_TTL = int(os.environ.get("STANDIN_SIGNED_URL_TTL", "900"))

CATEGORIES = [(1, "pop", "流行", 10), (2, "rnb", "R&B", 20), (3, "love_song", "情歌", 30),
              (4, "rap", "Rap", 40), (5, "high_energy", "高燃", 50), (6, "sad_song", "苦情歌", 60)]

# id, title, artist, folder name, recommended, generation count, categories, seconds, notes (MIDI)
DEMO_TRACKS = [
    (101, "晨光练习曲", "Moravel 合成乐队", "晨光练习曲-Moravel", True, 12, ["pop", "love_song"], 12,
     [60, 62, 64, 65, 67, 65, 64, 62]),
    (102, "夜路", "示例歌手", "夜路-示例歌手", False, 30, ["rnb", "sad_song"], 10, [57, 60, 64, 62, 60, 59, 57, 55]),
    (103, "节拍练习", "Moravel 合成乐队", "节拍练习-Moravel", True, 5, ["rap", "high_energy"], 8,
     [48, 48, 55, 55, 53, 53, 50, 50]),
    (104, "慢歌", "示例歌手", "慢歌-示例歌手", False, 0, ["love_song"], 10, [64, 67, 71, 69, 67, 64, 62, 60]),
]
LYRIC_WORDS = ["跟", "着", "伴", "奏", "一", "起", "轻", "声", "唱"]

SAMPLE_RATE = 44100
UNIT_PRICE = 25
MONTHLY_CAP = 5000
TIERS = [{"threshold": 200, "unitPrice": 20, "discountLabel": "8折"},
         {"threshold": 500, "unitPrice": 17.5, "discountLabel": "7折"}]
POSTER_COST = 16


def now_iso(offset=0.0):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + offset))


# ---------------------------------------------------------------- generated files

def tone_frames(midi, seconds, gain, harmonics):
    freq = 440.0 * 2 ** ((midi - 69) / 12)
    n = int(SAMPLE_RATE * seconds)
    out = bytearray()
    for i in range(n):
        t = i / SAMPLE_RATE
        env = min(1.0, i / 800, (n - i) / 800)
        v = sum(math.sin(2 * math.pi * freq * h * t) / h for h in harmonics) * gain * env
        s = max(-32767, min(32767, int(v * 32767)))
        out += struct.pack("<hh", s, s)
    return bytes(out)


def write_wav(path, frames):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(SAMPLE_RATE)
        w.writeframes(frames)


def make_stems(folder, seconds, notes):
    """Accompaniment (low chords), vocal (melody) and harmony (a third above), cached per note."""
    folder.mkdir(parents=True, exist_ok=True)
    step = seconds / len(notes)
    cache = {}

    def note(m, gain, harmonics):
        key = (m, gain, harmonics)
        if key not in cache:
            cache[key] = tone_frames(m, step, gain, harmonics)
        return cache[key]

    write_wav(folder / "伴奏.wav", b"".join(note(m - 24, 0.25, (1, 2, 3)) for m in notes))
    write_wav(folder / "人声.wav", b"".join(note(m, 0.3, (1,)) for m in notes))
    write_wav(folder / "和声.wav", b"".join(note(m + 4, 0.15, (1,)) for m in notes))


def make_lrc(title, seconds):
    """Word-timed LRC as the player reads it: one line every 2 s, each word after its own
    [mm:ss.xx] stamp inside the line, a last stamp where the line's last word ends."""
    def stamp(t):
        return "%02d:%05.2f" % (int(t // 60), t % 60)
    lines = ["[ti:%s]" % title, "[by:standin-cloud]"]
    t = 0.0
    while t + 2 <= seconds:
        words = "".join("[%s]%s" % (stamp(t + k * 0.2), w) for k, w in enumerate(LYRIC_WORDS))
        lines.append("%s[%s]" % (words, stamp(t + 1.8)))
        t += 2
    return "\n".join(lines) + "\n"


class Store:
    """Everything the stand-in keeps: files on disk under <state>/objects, the rest in memory."""

    def __init__(self, state):
        self.state = state
        self.objects = state / "objects"
        self.objects.mkdir(parents=True, exist_ok=True)
        self.secret = secrets.token_bytes(32)
        self.lock = threading.RLock()
        self.tokens = {}
        # The API calls received, for tests: method, path and a fingerprint of the bearer token
        # (never the token itself), numbered from 1.
        self.api_log = []
        self.api_seq = 0
        self.users = {}
        self.next_user = 1
        self.balance = 360.0
        self.month_paid = 0.0
        self.credit_logs = [{"id": 1, "amount": 100, "balance": 360, "reason": "redeem_code", "remark": "",
                             "createdAt": now_iso(-86400)}]
        self.generations = {}
        self.raw_generations = {}  # generation id -> (status, body): replies that tests shape themselves
        self.committed = {}
        self.free_keys = set()
        self.poster_tasks = {}
        self.track_counts = {t[0]: t[5] for t in DEMO_TRACKS}
        start = time.time()
        self.messages = [
            {"id": 3, "title": "欢迎使用 Moravel", "content": "本地演示云已就绪。", "publishedAt": now_iso(-45 * 60)},
            {"id": 2, "title": "新歌上架", "content": "四首演示歌曲可以试唱。", "publishedAt": now_iso(-26 * 3600)},
            {"id": 1, "title": "服务说明", "content": "这是本地替身服务。", "publishedAt": now_iso(-3 * 86400)},
        ]
        self.last_read = None
        self.cleared = None
        self.started = start
        self.add_user(DEMO_ACCOUNT, "13800000000", DEMO_PASSWORD, "演示用户")
        self.models = []
        self.make_voice_models()
        self.make_pretrained()
        publish_update(self, {})

    def add_user(self, account, phone, password, name):
        uid = self.next_user
        self.next_user += 1
        user = {"id": uid, "firstName": "", "lastName": "", "displayName": name, "username": account,
                "email": "%s@nabric.test" % account, "phoneNumber": phone, "status": "active", "role": "user",
                "avatarUrl": None, "createdAt": now_iso(), "updatedAt": now_iso(), "password": password}
        self.users[uid] = user
        return user

    def make_voice_models(self):
        folder = self.objects / "voice-models"
        folder.mkdir(parents=True, exist_ok=True)
        # Stored under their fingerprints; the service names each model's files as its maker did.
        for name, seed, stem in (("Nabric默认音色", b"default", "nabric-default-v2"),
                                 ("演示女声", b"female", "demo-female-v1")):
            data = hashlib.sha256(seed).digest() * 2048  # 64 KiB of deterministic bytes
            fp = hashlib.sha256(data).hexdigest()
            (folder / (fp + ".pth")).write_bytes(data)
            (folder / (fp + ".index")).write_bytes(data[:4096])
            self.models.append({"id": fp, "name": name, "fingerprint": fp, "modelFileName": stem + ".pth"})

    def make_pretrained(self):
        folder = self.objects / "music-player-rvc" / "pretrained_models"
        for rel in ("hubert/hubert_base.pt", "rmvpe/rmvpe.pt"):
            path = folder / rel
            if not path.exists():
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(hashlib.sha256(rel.encode()).digest() * 512)

    def track_folder(self, track_id):
        for t in DEMO_TRACKS:
            if t[0] == track_id:
                folder = self.objects / "cloud-music" / str(track_id)
                with self.lock:
                    lyrics = folder / "歌词.lrc"
                    if not lyrics.exists():
                        make_stems(folder, t[7], t[8])
                    # A state folder of an earlier version may hold lyrics in another form.
                    text = make_lrc(t[1], t[7])
                    if not lyrics.exists() or lyrics.read_text(encoding="utf-8") != text:
                        lyrics.write_text(text, encoding="utf-8")
                return folder, t
        return None, None

    # Signed addresses: /<key>?expires=<unix>&signature=<hmac of method, key and expiry>.
    def sign(self, method, key, host=FILES_HOST, ttl=None):
        expires = int(time.time()) + (SIGNED_URL_TTL if ttl is None else ttl)
        quoted = urllib.parse.quote(key)
        mac = hmac.new(self.secret, ("%s\n/%s\n%d" % (method, quoted, expires)).encode(), hashlib.sha256).hexdigest()
        return "https://%s/%s?expires=%d&signature=%s" % (host, quoted, expires, mac)

    def verify(self, method, raw_path, query):
        expires = query.get("expires", [""])[0]
        signature = query.get("signature", [""])[0]
        if not expires.isdigit() or not signature:
            return "missing signature"
        mac = hmac.new(self.secret, ("%s\n%s\n%s" % (method, raw_path, expires)).encode(), hashlib.sha256).hexdigest()
        if not hmac.compare_digest(mac, signature):
            return "signature does not match"
        if int(expires) < time.time():
            return "Request has expired"
        return None

    def manifest(self, host):
        base = self.objects / "music-player-rvc" / "pretrained_models"
        items = []
        for path in sorted(p for p in base.rglob("*") if p.is_file() and p.name != "manifest.json"):
            rel = path.relative_to(base).as_posix()
            items.append({"fileName": path.name, "sha256": hashlib.sha256(path.read_bytes()).hexdigest(),
                          "targetPath": "assets/" + rel, "sizeBytes": path.stat().st_size})
        return {"baseUrl": "https://%s/music-player-rvc/pretrained_models" % host, "items": items}


# ---------------------------------------------------------------- API

class ApiError(Exception):
    def __init__(self, status, message, code=None):
        super().__init__(message)
        self.status, self.message, self.code = status, message, status if code is None else code


def page_of(items, query):
    size = max(1, int(float(query.get("pageSize", ["20"])[0] or 20)))
    total = len(items)
    pages = max(1, math.ceil(total / size))
    page = min(max(1, int(query.get("page", ["1"])[0] or 1)), pages)
    return {"items": items[(page - 1) * size: page * size], "page": page, "pageSize": size, "total": total,
            "totalPages": pages}


def tier_in_force(store):
    """The tier with the highest threshold the month's paid consumption has reached, or None."""
    reached = [t for t in TIERS if t["threshold"] <= store.month_paid]
    return reached[-1] if reached else None


def unit_price(store):
    tier = tier_in_force(store)
    return tier["unitPrice"] if tier else UNIT_PRICE


def pricing(store):
    """The month's karaoke pricing in the API's shape."""
    tier = tier_in_force(store)
    price = unit_price(store)
    upcoming = next((t for t in TIERS if t["threshold"] > store.month_paid), None)
    return {"billingMonth": time.strftime("%Y-%m"), "paidConsumption": store.month_paid,
            "baseUnitPrice": UNIT_PRICE, "monthlyCap": MONTHLY_CAP, "unitPrice": price,
            "currentDiscountRate": round(price / UNIT_PRICE, 2),
            "currentDiscountLabel": tier["discountLabel"] if tier else "原价", "tiers": TIERS,
            "nextTier": dict(upcoming, remainingPaidConsumption=round(upcoming["threshold"] - store.month_paid, 1))
            if upcoming else None}


def file_sizes(t):
    """The sizes of a track's files as make_stems and make_lrc write them, without writing them:
    every stem is a 16-bit stereo WAV (a 44-byte header) of the same notes."""
    _, title, _, _, _, _, _, seconds, notes = t
    wav = 44 + len(notes) * int(SAMPLE_RATE * (seconds / len(notes))) * 4
    return {"accompaniment": wav, "vocal": wav, "harmony": wav,
            "lyrics": len(make_lrc(title, seconds).encode("utf-8"))}


def track_record(store, t, with_urls=False):
    tid, title, artist, folder, rec, _, cats, seconds, _ = t
    stems = {"accompaniment": ("伴奏.wav", "audio/wav"), "vocal": ("人声.wav", "audio/wav"),
             "harmony": ("和声.wav", "audio/wav"), "lyrics": ("歌词.lrc", "text/plain")}
    tracks = {}
    if with_urls:
        path, _ = store.track_folder(tid)
        for role, (name, mime) in stems.items():
            tracks[role] = {"url": store.sign("GET", "cloud-music/%d/%s" % (tid, name)), "fileName": name,
                            "sizeBytes": (path / name).stat().st_size, "mimeType": mime}
        return {"id": tid, "title": title, "artist": artist, "expiresAt": now_iso(SIGNED_URL_TTL), "tracks": tracks,
                "lyricsText": (path / "歌词.lrc").read_text(encoding="utf-8")}
    sizes = file_sizes(t)
    for role, (name, mime) in stems.items():
        tracks[role] = {"fileName": name, "sizeBytes": sizes[role], "mimeType": mime}
    return {"id": tid, "title": title, "artist": artist, "folderName": folder, "isRecommended": rec,
            "generationCount": store.track_counts[tid], "categoryCodes": cats,
            "categories": [category(c) for c in CATEGORIES if c[1] in cats], "durationSeconds": seconds,
            "status": "active", "hasLyrics": True, "tracks": tracks, "updatedAt": now_iso(-3600)}


def category(c):
    return {"id": c[0], "code": c[1], "label": c[2], "value": c[1], "sortOrder": c[3], "status": True}


def public_user(user):
    return {k: v for k, v in user.items() if k != "password"}


def message_summary(store):
    visible = [m for m in store.messages if store.cleared is None or m["publishedAt"] > store.cleared]
    mark = max(filter(None, [store.last_read, store.cleared]), default=None)
    unread = [m for m in visible if mark is None or m["publishedAt"] > mark]
    latest = visible[0] if visible else None
    return {"unreadCount": len(unread), "hasUnread": bool(unread), "lastReadAt": store.last_read,
            "clearedAt": store.cleared, "latestMessageId": latest["id"] if latest else None,
            "latestPublishedAt": latest["publishedAt"] if latest else None}


def charge(store, amount, reason, remark):
    store.balance = round(store.balance - amount, 1)
    if reason == "karaoke_generation_success":  # only paid karaoke generations count toward the tiers
        store.month_paid = round(store.month_paid + amount, 1)
    store.credit_logs.insert(0, {"id": len(store.credit_logs) + 1, "amount": -amount, "balance": store.balance,
                                 "reason": reason, "remark": remark, "createdAt": now_iso()})


def advance_generation(store, g):
    if g["status"] != "running":
        return g
    p = g["progress"]
    p = min(100, p + (12 if p < 30 else 14 if p < 84 else 8))
    g.update(progress=p, message="正在转换人声")
    if p >= 100:
        g.update(status="succeeded", message="转换完成", result={
            "url": store.sign("GET", "voice-models/%s.pth" % g["voiceModelFingerprint"]),
            "objectKey": "generations/%s/converted-vocal.wav" % g["generationId"],
            "fileName": "converted-vocal.wav", "sizeBytes": 0, "mimeType": "audio/wav"})
        folder, _ = store.track_folder(g["cloudTrackId"])
        if folder is not None:
            key = "cloud-music/%d/人声.wav" % g["cloudTrackId"]
            g["result"].update(url=store.sign("GET", key), sizeBytes=(folder / "人声.wav").stat().st_size)
        # a cloud conversion is charged when it succeeds, once
        tid = g["cloudTrackId"]
        if not g["isFree"]:
            charge(store, g["cost"], "karaoke_generation_success", g["voiceModelName"])
            store.free_keys.add("%d:%s" % (tid, g["voiceModelFingerprint"]))
        store.track_counts[tid] = store.track_counts.get(tid, 0) + 1
        g["generationCount"] = store.track_counts[tid]
    return g


def poster_png(size):
    """A poster picture of the requested size ("WxH", else 1024x1024): a PNG of coloured bands."""
    m = re.fullmatch(r"(\d{2,4})x(\d{2,4})", str(size or ""))
    width, height = (int(m.group(1)), int(m.group(2))) if m else (1024, 1024)
    rows = []
    for y in range(height):
        t = y / max(1, height - 1)
        band = (y * 8 // height) % 2
        rgb = bytes((int(27 + 40 * t), int(21 + 150 * t) - 12 * band, int(48 + 80 * t)))
        rows.append(b"\0" + rgb * width)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 6))
            + chunk(b"IEND", b""))


def api(store, method, parts, query, body, token_user, headers):
    """One API call below /api/open/v1/; returns the envelope's data or raises ApiError."""
    def need_user():
        if token_user is None:
            raise ApiError(401, "登录已过期，请重新登录")
        return token_user

    def field(name, default=None):
        return body.get(name, default) if isinstance(body, dict) else default

    route = "/".join(parts)
    if method == "POST" and route == "auth/login":
        account, password = str(field("account", "")), str(field("password", ""))
        for user in store.users.values():
            if account in (user["username"], user["phoneNumber"], user["email"]) and password == user["password"]:
                return session(store, user)
        raise ApiError(401, "账号或密码错误")
    if method == "POST" and route == "auth/register":
        phone, password = str(field("phoneNumber", "")).strip(), str(field("password", ""))
        if not re.fullmatch(r"1\d{10}", phone):
            raise ApiError(400, "手机号格式不正确", 400)
        if len(password) < 8:
            raise ApiError(400, "密码至少需要 8 位。", 400)
        if any(u["phoneNumber"] == phone for u in store.users.values()):
            raise ApiError(409, "该手机号已注册", 409)
        return session(store, store.add_user("u" + phone, phone, password, phone))

    # Diagnostic routes of the stand-in (tests of the proxy and the downloads).
    if parts[:1] == ["__standin"]:
        return diagnostic(store, method, parts[1:], query, body, headers)

    user = need_user()
    if route == "users/me" and method == "GET":
        return public_user(user)
    if route == "users/me" and method == "PATCH":
        user["displayName"] = str(field("displayName", user["displayName"])).strip()
        user["updatedAt"] = now_iso()
        return public_user(user)
    if route == "users/me/password" and method == "POST":
        if field("currentPassword") != user["password"]:
            raise ApiError(401, "当前密码不正确。")
        if len(str(field("newPassword", "")).strip()) < 8:
            raise ApiError(400, "新密码至少需要 8 位。", 400)
        user["password"] = str(field("newPassword")).strip()
        return None
    if route == "users/me/avatar/upload-url" and method == "POST":
        ctype = str(field("contentType", "image/png"))
        ext = {"image/png": "png", "image/jpeg": "jpg", "image/webp": "webp"}.get(ctype, "bin")
        key = "user-avatars/%d/%d.%s" % (user["id"], int(time.time() * 1000), ext)
        return {"uploadUrl": store.sign("PUT", key, ttl=600), "objectKey": key, "contentType": ctype,
                "maxBytes": 2 * 1024 * 1024, "expiresIn": 600, "expiresAt": now_iso(600)}
    if route == "users/me/avatar/confirm" and method == "POST":
        key = str(field("objectKey", ""))
        if not key.startswith("user-avatars/%d/" % user["id"]) or not (store.objects / key).is_file():
            raise ApiError(400, "头像文件不存在", 400)
        user["avatarUrl"] = store.sign("GET", key, ttl=86400)
        return public_user(user)
    if route == "cloud-music/categories" and method == "GET":
        return {"items": [category(c) for c in CATEGORIES]}
    if route == "cloud-music/tracks" and method == "GET":
        items = list(DEMO_TRACKS)
        if "recommended" in query:
            want = query["recommended"][0] == "true"
            items = [t for t in items if t[4] == want]
        keyword = query.get("keyword", [""])[0].strip().lower()
        if keyword:
            items = [t for t in items if keyword in (t[1] + t[2] + t[3]).lower()]
        codes = [c for c in query.get("categoryCodes", [""])[0].split(",") if c]
        if codes:
            items = [t for t in items if any(c in t[6] for c in codes)]
        if query.get("sort", ["latest"])[0] == "hot":
            items.sort(key=lambda t: (store.track_counts[t[0]], t[0]), reverse=True)
        else:
            items.sort(key=lambda t: t[0], reverse=True)
        return page_of([track_record(store, t) for t in items], query)
    m = re.fullmatch(r"cloud-music/tracks/(\d+)/downloads", route)
    if m and method == "GET":
        folder, t = store.track_folder(int(m.group(1)))
        if t is None:
            raise ApiError(404, "歌曲不存在", 404)
        return track_record(store, t, with_urls=True)
    if route == "cloud-music/generations/models" and method == "GET":
        return {"items": [dict(m, modelPath="", indexPath=None) for m in store.models]}
    m = re.fullmatch(r"cloud-music/generations/models/([^/]+)/downloads", route)
    if m and method == "GET":
        fp = urllib.parse.unquote(m.group(1)).lower()
        model = next((x for x in store.models if x["fingerprint"] == fp), None)
        if model is None:
            raise ApiError(404, "音色模型不存在", 404)
        folder = store.objects / "voice-models"
        return {"fingerprint": fp, "name": model["name"], "expiresAt": now_iso(SIGNED_URL_TTL),
                "model": {"fileName": model["modelFileName"],
                          "sizeBytes": (folder / (fp + ".pth")).stat().st_size,
                          "url": store.sign("GET", "voice-models/%s.pth" % fp)},
                "index": {"fileName": model["modelFileName"][:-len(".pth")] + ".index",
                          "sizeBytes": (folder / (fp + ".index")).stat().st_size,
                          "url": store.sign("GET", "voice-models/%s.index" % fp)}}
    if route == "cloud-music/rvc/health" and method == "GET":
        return {"status": "online", "latencyMs": 3, "checkedAt": now_iso(), "message": "standin online"}
    if route == "cloud-music/generations/prepare" and method == "POST":
        tid, fp = int(field("cloudTrackId", 0) or 0), str(field("voiceModelFingerprint", ""))
        free = "%d:%s" % (tid, fp) in store.free_keys
        cost = 0 if free else unit_price(store)
        blocked = None
        if not free and store.month_paid + cost > MONTHLY_CAP:
            blocked = "本月 K 歌付费生成积分已达上限。"
        elif not free and store.balance < cost:
            blocked = "积分余额不足，本次生成需要 %s 积分。" % cost
        gid = uuid.uuid4().hex
        track = next((t for t in DEMO_TRACKS if t[0] == tid), None)
        quote = {"generationId": gid, "cloudTrackId": tid, "trackTitle": track[1] if track else "",
                 "trackArtist": track[2] if track else "", "voiceModelFingerprint": fp,
                 "voiceModelName": field("voiceModelName", ""), "isFree": free, "cost": cost,
                 "balance": store.balance, "canGenerate": blocked is None, "blockedReason": blocked,
                 "expiresAt": now_iso(7200), "karaoke": pricing(store)}
        store.generations[gid] = {"quote": quote}
        return quote
    if route == "cloud-music/generations" and method == "POST":
        gid = str(field("generationId", ""))
        quote = store.generations.get(gid, {}).get("quote")
        if quote is None:
            raise ApiError(404, "生成任务不存在", 404)
        g = {"generationId": gid, "cloudTrackId": quote["cloudTrackId"], "status": "running", "progress": 8,
             "message": "正在创建转换任务", "errorMessage": None, "rvcJobId": "standin-rvc", "queuePosition": 0,
             "voiceModelFingerprint": quote["voiceModelFingerprint"], "voiceModelName": quote["voiceModelName"],
             "isFree": quote["isFree"], "cost": quote["cost"], "generationCount": 0, "result": None}
        store.generations[gid] = {"quote": quote, "generation": g}
        return g
    m = re.fullmatch(r"cloud-music/generations/([0-9a-f]+)(/cancel|/commit|/progress)?", route)
    if m:
        entry = store.generations.get(m.group(1))
        g = entry.get("generation") if entry else None
        action = m.group(2)
        if action == "/commit" and method == "POST":
            gid = m.group(1)
            if gid in store.committed:
                return store.committed[gid]
            quote = entry["quote"] if entry else None
            if quote is None:
                raise ApiError(404, "生成任务不存在", 404)
            if not quote["isFree"]:
                charge(store, quote["cost"], "karaoke_generation_success", quote["voiceModelName"])
                store.free_keys.add("%d:%s" % (quote["cloudTrackId"], quote["voiceModelFingerprint"]))
            store.track_counts[quote["cloudTrackId"]] = store.track_counts.get(quote["cloudTrackId"], 0) + 1
            store.committed[gid] = {"generationId": gid, "cloudTrackId": quote["cloudTrackId"],
                                    "voiceModelFingerprint": quote["voiceModelFingerprint"],
                                    "voiceModelName": quote["voiceModelName"], "isFree": quote["isFree"],
                                    "cost": quote["cost"], "balance": store.balance, "karaoke": pricing(store),
                                    "generationCount": store.track_counts[quote["cloudTrackId"]]}
            return store.committed[gid]
        if g is None:
            raise ApiError(404, "生成任务不存在", 404)
        if action is None and method == "GET":
            return advance_generation(store, g)
        if action == "/cancel" and method == "POST":
            g.update(status="cancelled", progress=100, message="任务已取消")
            return g
        if action == "/progress" and method == "PATCH":
            return {"generationId": g["generationId"], "status": field("status"), "progress": field("progress"),
                    "message": field("message", "") or ""}
    if route == "credits/me" and method == "GET":
        return {"balance": store.balance, "updatedAt": now_iso(), "karaoke": pricing(store)}
    if route == "credits/logs" and method == "GET":
        return page_of(store.credit_logs, query)
    if route == "credits/redeem" and method == "POST":
        if not str(field("code", "")).strip():
            raise ApiError(400, "兑换码不能为空", 400)
        store.balance = round(store.balance + 100, 1)
        store.credit_logs.insert(0, {"id": len(store.credit_logs) + 1, "amount": 100, "balance": store.balance,
                                     "reason": "redeem_code", "remark": "", "createdAt": now_iso()})
        return {"amount": 100, "balance": store.balance}
    if route == "messages/summary" and method == "GET":
        return message_summary(store)
    if route == "messages" and method == "GET":
        visible = [m for m in store.messages if store.cleared is None or m["publishedAt"] > store.cleared]
        return dict(page_of(visible, query), summary=message_summary(store))
    if route == "messages/read" and method == "POST":
        store.last_read = field("lastReadAt") or (store.messages[0]["publishedAt"] if store.messages else now_iso())
        return message_summary(store)
    if route == "messages/clear" and method == "POST":
        store.cleared = store.last_read = store.messages[0]["publishedAt"] if store.messages else now_iso()
        return message_summary(store)
    if route == "music-list-gen/capabilities" and method == "GET":
        return {"available": True, "credit_balance": store.balance, "creditCost": POSTER_COST,
                "imageChannels": [{"id": 1, "name": "默认渠道", "isDefault": True},
                                  {"id": 2, "name": "备用渠道", "isDefault": False}],
                "modes": {"playlist": True, "text_to_image": False, "image_edit": False}}
    if route == "music-list-gen/tasks" and method == "GET":
        limit = int(query.get("limit", ["20"])[0] or 20)
        tasks = sorted(store.poster_tasks.values(), key=lambda t: t["created_at"], reverse=True)
        return {"data": [advance_poster(store, t) for t in tasks][:limit]}
    m = re.fullmatch(r"music-list-gen/tasks/([^/]+)", route)
    if m and method == "GET":
        task = store.poster_tasks.get(urllib.parse.unquote(m.group(1)))
        if task is None:
            raise ApiError(404, "生成任务不存在", 404)
        return advance_poster(store, task)
    if route in ("music-list-gen/images/generations", "music-list-gen/images/edits") and method == "POST":
        if store.balance < POSTER_COST:
            raise ApiError(400, "积分余额不足，本次生成需要 %d 积分。" % POSTER_COST, 400)
        edit = route.endswith("edits")
        if edit and not body.get("__files"):
            raise ApiError(400, "缺少参考图片", 400)
        tid = uuid.uuid4().hex
        task = {"id": tid, "task_id": tid, "status": "running", "progress": 8,
                "message": "已接收头像，正在生成封面" if edit else "正在生成封面", "error": None, "result": None,
                "request": {k: field(k) for k in ("prompt", "workflow", "size", "quality", "channelId")},
                "gallery_hidden": False, "created_at": now_iso(), "started_at": now_iso(), "completed_at": None,
                "charged": False}
        store.poster_tasks[tid] = task
        return {k: v for k, v in task.items() if k != "charged"}
    raise ApiError(404, "接口不存在：%s %s" % (method, route), 404)


def advance_poster(store, task):
    """Moves a task on by one read; a finished poster is a PNG in object storage, signed anew on each read."""
    if task["status"] in ("pending", "running"):
        task["progress"] = min(100, task["progress"] + 34)
        if task["progress"] >= 100:
            key = "posters/%s.png" % task["id"]
            target = store.objects / key
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(poster_png(task["request"].get("size")))
            task.update(status="succeeded", message="图片生成完成", completed_at=now_iso(), result_key=key)
            if not task["charged"]:
                task["charged"] = True
                charge(store, POSTER_COST, "image_generation_success", "歌单制作")
    reply = {k: v for k, v in task.items() if k not in ("charged", "result_key")}
    if task.get("result_key"):
        reply["result"] = {"data": [{"url": store.sign("GET", task["result_key"])}]}
    return reply


def token_fingerprint(token):
    """What the request log keeps of a bearer token: the first 16 hex digits of its SHA-256."""
    return hashlib.sha256(token.encode()).hexdigest()[:16] if token else ""


def session(store, user):
    token = secrets.token_urlsafe(32)
    store.tokens[token] = user["id"]
    return {"accessToken": token, "user": public_user(user)}


def release_comment(version, platform=UPDATE_PLATFORM):
    return "moravel-release version:%s platform:%s" % (version, platform)


def minisign_sign(key, path, comment):
    """The package's .minisig text, made by the minisign tool."""
    sig = path + ".minisig"
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", sig, "-t", comment], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(sig, "rb") as f:
        return f.read()


def publish_update(store, body):
    """Offers an update: copies the archive a test made (`archive`, a local path) to the updater's
    folder, signs it and writes latest.json. `signedVersion` (the version named in the signed
    trusted comment; default `version`), `key` "other" (a key the player does not trust) and
    `tamper` (a byte of the package changed after signing) make bad offers; `rate` (bytes per
    second) slows the package's download down. Without `version` the
    manifest offers the running version again (no update)."""
    folder = store.objects / "music-player-updater"
    folder.mkdir(parents=True, exist_ok=True)
    version = body.get("version")
    if not version:
        manifest = {"version": RUNNING_VERSION, "date": now_iso(), "notes": "", "platforms": {}}
    else:
        name = "moravel-%s-%s.tar.gz" % (version, UPDATE_PLATFORM)
        target = folder / name
        with open(body["archive"], "rb") as src, open(target, "wb") as dst:
            dst.write(src.read())
        key = UPDATE_KEY
        if body.get("key") == "other":
            key = str(store.state / "other-update.key")
            if not os.path.exists(key):
                subprocess.run(["minisign", "-G", "-W", "-f", "-p", key + ".pub", "-s", key], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        signature = minisign_sign(key, str(target), release_comment(body.get("signedVersion") or version))
        size = target.stat().st_size
        if body.get("tamper"):
            data = bytearray(target.read_bytes())
            data[len(data) // 2] ^= 1
            target.write_bytes(bytes(data))
        manifest = {"version": version, "date": body.get("date") or now_iso(), "notes": body.get("notes", ""),
                    "platforms": {UPDATE_PLATFORM: {
                        "url": "https://%s/music-player-updater/%s%s" % (
                            ASSET_HOST, name, "?rate=%d" % int(body["rate"]) if body.get("rate") else ""),
                        "size": size,
                        "signature": base64.b64encode(signature).decode()}}}
    tmp = folder / "latest.json.tmp"
    tmp.write_text(json.dumps(manifest, ensure_ascii=False))
    os.replace(tmp, folder / "latest.json")
    return manifest


def diagnostic(store, method, parts, query, body, headers):
    """Routes that exist only in the stand-in, for tests: echo, raw replies, signing, delays."""
    if parts == ["echo"]:
        return {"method": method, "headers": headers, "body": body, "query": query}
    if parts == ["sign"]:
        key = query.get("key", [""])[0]
        return {"url": store.sign(query.get("method", ["GET"])[0], key, ttl=int(query.get("ttl", ["900"])[0]))}
    if parts == ["update"] and method == "POST":
        return publish_update(store, body if isinstance(body, dict) else {})
    if parts == ["requests"]:
        since = int(query.get("since", ["0"])[0] or 0)
        return {"last": store.api_seq, "items": [e for e in store.api_log if e["seq"] > since]}
    if parts == ["message"] and method == "POST":  # an operator message published now, newest first
        fields = body if isinstance(body, dict) else {}
        message = {"id": max((m["id"] for m in store.messages), default=0) + 1, "title": str(fields.get("title", "")),
                   "content": str(fields.get("content", "")), "publishedAt": now_iso()}
        store.messages.insert(0, message)
        return message
    if parts == ["generation-reply"] and method == "POST":
        gid = str(body.get("generationId", "")) if isinstance(body, dict) else ""
        if not gid:
            raise ApiError(400, "generationId missing", 400)
        store.raw_generations[gid] = (int(body.get("status", 200)), body.get("body"))
        return {"generationId": gid}
    raise ApiError(404, "no such diagnostic route", 404)


# ---------------------------------------------------------------- HTTP

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin-cloud/1"
    store = None  # set in main

    def log_message(self, fmt, *args):  # paths only: signed queries stay out of the log
        sys.stderr.write("[standin] %s %s\n" % (self.command, urllib.parse.urlsplit(self.path).path))

    def send_raw(self, status, body=b"", ctype="application/json; charset=utf-8", extra=()):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD" and status != 204:
            self.wfile.write(body)

    def envelope(self, status, code, message, data):
        self.send_raw(status, json.dumps({"code": code, "message": message, "data": data},
                                         ensure_ascii=False).encode())

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def host(self):
        return (self.headers.get("Host") or "").split(":")[0].lower()

    def handle_any(self):
        split = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(split.query, keep_blank_values=True)
        if self.host() == API_HOST:
            return self.handle_api(split.path, query)
        return self.handle_storage(split.path, query)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any

    def handle_api(self, path, query):
        raw = self.read_body()
        if path.startswith("/api/open/v1/__standin/raw/"):
            return self.raw_reply(path.rsplit("/", 1)[-1], query)
        if not path.startswith("/api/open/v1/"):
            return self.envelope(404, 404, "not found", None)
        raw_generation = re.fullmatch(r"/api/open/v1/cloud-music/generations/([^/]+)", path)
        if raw_generation and self.command == "GET":
            reply = self.store.raw_generations.get(urllib.parse.unquote(raw_generation.group(1)))
            if reply is not None:
                return self.send_raw(reply[0], json.dumps(reply[1], ensure_ascii=False).encode())
        parts = [urllib.parse.unquote(p) for p in path[len("/api/open/v1/"):].split("/")]
        ctype = self.headers.get("Content-Type") or ""
        body = None
        if ctype.startswith("multipart/form-data"):
            body = parse_multipart(ctype, raw)
        elif raw:
            try:
                body = json.loads(raw.decode("utf-8"))
            except ValueError:
                body = {"__text": raw.decode("utf-8", "replace")}
        auth = self.headers.get("Authorization") or ""
        user = None
        if auth.startswith("Bearer "):
            token = auth[len("Bearer "):]
            if len(token.encode()) >= 16 and token in self.store.tokens:
                user = self.store.users.get(self.store.tokens[token])
        headers = [[k, v] for k, v in self.headers.items()]
        with self.store.lock:
            if parts != ["__standin", "requests"]:
                self.store.api_seq += 1
                self.store.api_log.append({"seq": self.store.api_seq, "method": self.command, "path": "/".join(parts),
                                           "token": token_fingerprint(auth[len("Bearer "):] if auth.startswith("Bearer ") else "")})
                del self.store.api_log[:-2000]
        try:
            with self.store.lock:
                data = api(self.store, self.command, parts, query, body, user, headers)
        except ApiError as e:
            return self.envelope(e.status, e.code, e.message, None)
        self.envelope(200, 0, "ok", data)

    def hold(self, seconds):
        """Waits `seconds`, or until the client hangs up first (it gave up waiting)."""
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            readable, _, _ = select.select([self.connection], [], [], min(left, 0.5))
            if not readable:
                continue
            try:
                if not self.connection.recv(1024):
                    break
            except (OSError, ValueError):
                break
        self.close_connection = True

    def raw_reply(self, what, query):
        """Replies that are not the envelope: /__standin/raw/<status> with a kind of body."""
        delay = float(query.get("delay", ["0"])[0])
        if delay:
            self.hold(delay)
        status = int(what) if what.isdigit() else 500
        kind = query.get("kind", ["html"])[0]
        if kind == "html":
            body, ctype = ("<html><body><h1>%d Bad Gateway</h1></body></html>" % status).encode(), "text/html"
        elif kind == "json":
            body, ctype = json.dumps({"code": status, "message": "登录已过期", "data": None},
                                     ensure_ascii=False).encode(), "application/json"
        elif kind == "string":
            body, ctype = b'"just text"', "application/json"
        elif kind == "number":
            body, ctype = b" 42 ", "application/json"
        elif kind == "latin1":
            body, ctype = b"caf\xe9 \xff", "text/plain; charset=iso-8859-1"
        else:
            body, ctype = b"", "text/plain"
        if kind == "stall":  # the head, then the body never comes
            self.send_response(status)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            self.hold(float(query.get("stall", ["5"])[0]))
            return
        self.send_raw(status, body, ctype)

    def test_store(self, path):
        """A test's own store: /__standin/store/<name>/<path>, or a runtime path with the store's header."""
        m = re.fullmatch(r"/__standin/store/([A-Za-z0-9_.-]+)(/.*)", path)
        if m:
            return m.group(1), m.group(2)
        name = self.headers.get(STORE_HEADER) or ""
        if re.fullmatch(r"[A-Za-z0-9_.-]+", name) and path.startswith("/music-player-rvc/"):
            return name, path
        return None

    def handle_storage(self, path, query):
        store = self.store
        selected = self.test_store(path)
        if selected is not None and self.command in ("GET", "HEAD"):
            root = (store.objects / "stores" / selected[0]).resolve()
            target = (root / urllib.parse.unquote(selected[1]).lstrip("/")).resolve()
            if root not in target.parents:
                return self.send_raw(400, b"bad key", "text/plain")
            # What each request asked for, so that a test can tell a resumed transfer from a whole one.
            root.mkdir(parents=True, exist_ok=True)
            with open(root / "requests.log", "a", encoding="utf-8") as log:
                log.write("%s %s %s\n" % (self.command, target.relative_to(root).as_posix(),
                                           self.headers.get("Range") or "-"))
            if "redirect" in query:  # a redirect to wherever the test says
                return self.send_raw(302, b"", "text/plain", [("Location", query["redirect"][0])])
            return self.send_file(target, int(query.get("rate", ["0"])[0] or 0))
        if path.startswith("/music-player-updater/") and self.command in ("GET", "HEAD"):
            folder = (store.objects / "music-player-updater").resolve()
            target = (store.objects / urllib.parse.unquote(path[1:])).resolve()
            if folder not in target.parents:
                return self.send_raw(400, b"bad key", "text/plain")
            return self.send_file(target, int(query.get("rate", ["0"])[0] or 0))
        if path == "/music-player-rvc/pretrained_models/manifest.json" and self.command == "GET":
            return self.send_raw(200, json.dumps(store.manifest(self.host())).encode())
        if path.startswith("/music-player-rvc/pretrained_models/") and self.command == "GET":
            return self.send_file(store.objects / urllib.parse.unquote(path[1:]))
        if path.startswith("/__standin/image/"):  # unsigned test images: /__standin/image/<bytes>
            n = path.rsplit("/", 1)[-1]
            return self.send_raw(200, b"\x89PNG" + b"\0" * max(0, int(n) - 4) if n.isdigit() and int(n) else b"",
                                 "image/png")
        problem = store.verify(self.command if self.command != "HEAD" else "GET", path, query)
        if problem is not None:
            self.read_body()
            return self.send_raw(403, ("<Error><Code>AccessDenied</Code><Message>%s</Message></Error>" % problem)
                                 .encode(), "application/xml")
        key = urllib.parse.unquote(path[1:])
        target = (store.objects / key).resolve()
        if store.objects.resolve() not in target.parents:
            return self.send_raw(400, b"bad key", "text/plain")
        if self.command == "PUT":
            data = self.read_body()
            if len(data) > 2 * 1024 * 1024 and key.startswith("user-avatars/"):
                return self.send_raw(413, b"<Error><Code>EntityTooLarge</Code></Error>", "application/xml")
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            return self.send_raw(200, b"", "text/plain", [("ETag", '"%s"' % hashlib.md5(data).hexdigest())])
        if self.command in ("GET", "HEAD"):
            return self.send_file(target)
        self.send_raw(405, b"", "text/plain")

    def send_file(self, target, rate=0):
        """The file, or the bytes of its Range (206); `rate` bytes per second slows the body down."""
        if not target.is_file():
            return self.send_raw(404, b"<Error><Code>NoSuchKey</Code></Error>", "application/xml")
        size = target.stat().st_size
        ctype = "audio/wav" if target.suffix == ".wav" else "application/octet-stream"
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range") or "")
        if m:
            start = int(m.group(1))
            end = min(int(m.group(2)) if m.group(2) else size - 1, size - 1)
            if start >= size or start > end:
                return self.send_raw(416, b"", "text/plain", [("Content-Range", "bytes */%d" % size)])
            with open(target, "rb") as f:
                f.seek(start)
                data = f.read(end - start + 1)
            return self.send_body(206, data, ctype, [("Content-Range", "bytes %d-%d/%d" % (start, end, size)),
                                                     ("Accept-Ranges", "bytes")], rate)
        self.send_body(200, target.read_bytes(), ctype, [("Accept-Ranges", "bytes")], rate)

    def send_body(self, status, data, ctype, extra, rate):
        if rate <= 0 or self.command == "HEAD":
            return self.send_raw(status, data, ctype, extra)
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        step = max(1, rate // 10)
        try:
            for i in range(0, len(data), step):
                self.wfile.write(data[i:i + step])
                self.wfile.flush()
                time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client gave up (a size limit, a cancelled test)


def parse_multipart(ctype, raw):
    """Text fields and files of a multipart/form-data body (enough for the poster edits)."""
    m = re.search(r'boundary="?([^";]+)"?', ctype)
    out = {"__files": []}
    if not m:
        return out
    for chunk in raw.split(b"--" + m.group(1).encode())[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, data = chunk.strip(b"\r\n").partition(b"\r\n\r\n")
        head = head.decode("utf-8", "replace")
        name = re.search(r'name="([^"]*)"', head)
        filename = re.search(r'filename="([^"]*)"', head)
        part_type = re.search(r"Content-Type:\s*(\S+)", head, re.I)
        if filename:
            out["__files"].append({"field": name.group(1) if name else "", "fileName": filename.group(1),
                                   "contentType": part_type.group(1) if part_type else "", "size": len(data),
                                   "sha256": hashlib.sha256(data).hexdigest()})
        elif name:
            out[name.group(1)] = data.decode("utf-8", "replace")
    return out


def make_certificates(state):
    """A test CA and a server certificate for the stand-in's host names and 127.0.0.1."""
    ca_key, ca_pem = state / "ca.key", state / "ca.pem"
    key, csr, pem, ext = state / "server.key", state / "server.csr", state / "server.pem", state / "server.ext"
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(ca_key), "-out",
                    str(ca_pem), "-days", "2", "-subj", "/CN=Moravel stand-in test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                   **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(csr),
                    "-subj", "/CN=" + API_HOST], **quiet)
    names = ",".join(["DNS:" + n for n in CERT_NAMES] + ["IP:127.0.0.1"])
    ext.write_text("basicConstraints=CA:FALSE\nsubjectAltName=%s\nextendedKeyUsage=serverAuth\n" % names)
    subprocess.run(["openssl", "x509", "-req", "-in", str(csr), "-CA", str(ca_pem), "-CAkey", str(ca_key),
                    "-CAcreateserial", "-out", str(pem), "-days", "2", "-extfile", str(ext)], **quiet)
    return ca_pem, pem, key


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state", required=True, help="folder for the CA, certificates, files and env")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free port)")
    args = parser.parse_args()
    from pathlib import Path
    state = Path(args.state).resolve()
    state.mkdir(parents=True, exist_ok=True)
    ca_pem, cert, key = make_certificates(state)
    Handler.store = Store(state)
    # The whole test run shares this server: a deep listen queue, so that a burst of connections
    # while the accepting thread waits for its turn is queued, not dropped (the default is 5).
    ThreadingHTTPServer.request_queue_size = 128
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(cert), str(key))
    # The handshake runs in the request's own thread, so a slow client never holds up accept().
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    port = server.server_address[1]
    host_map = ",".join("%s=%d" % (h, port) for h in HOSTS)
    env = {"MORAVEL_DEV_CA_FILE": str(ca_pem), "MORAVEL_DEV_HOST_MAP": host_map, "STANDIN_PORT": str(port),
           "STANDIN_PID": str(os.getpid())}
    tmp = state / "env.tmp"
    tmp.write_text("".join("%s=%s\n" % kv for kv in env.items()))
    os.replace(tmp, state / "env")  # appears whole, once the socket listens
    print("standin-cloud listening on 127.0.0.1:%d" % port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
