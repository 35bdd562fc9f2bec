#!/usr/bin/env python3
# A pinentry for tests. Speaks just enough Assuan; FAKE_PINENTRY_ANSWER picks the behaviour:
#   ok, cancel  the person's two answers to CONFIRM and GETPIN; GETPIN's PIN is
#               FAKE_PINENTRY_PIN (bytes as given, empty when unset), sent in one "D" line
#               however long it is (no "D" line for an empty one, as pinentry does)
#   split       GETPIN sends the PIN in two "D" lines
#   flood       GETPIN sends "D" lines without end, as no PIN would need
#   badescape   GETPIN sends a "D" line with a broken percent escape
#   halfpin     GETPIN sends the PIN's "D" line, then ends without OK
#   error       CONFIRM and GETPIN fail for a reason other than the person (no display, say)
#   hang        CONFIRM and GETPIN never answer
#   quit        ends at once, before the greeting
#   noise       greets with something that is not Assuan
#   long        answers the first command with a line beyond Assuan's limit
#   data        answers CONFIRM with a data line
# Every line received, and then the targets of the descriptors it inherited, go to
# FAKE_PINENTRY_LOG when set; each start adds one line to FAKE_PINENTRY_STARTS when set.
# FAKE_PINENTRY_DELAY (seconds) holds every answer to CONFIRM and GETPIN back that long, as a
# person takes time to answer.
import os
import sys
import time

mode = os.environ.get("FAKE_PINENTRY_ANSWER", "ok")
log_path = os.environ.get("FAKE_PINENTRY_LOG")
starts_path = os.environ.get("FAKE_PINENTRY_STARTS")
pin = os.environb.get(b"FAKE_PINENTRY_PIN", b"")


def log(text):
    if log_path:
        with open(log_path, "ab") as f:
            f.write(text + b"\n")


def say(text):
    sys.stdout.buffer.write(text + b"\n")
    sys.stdout.buffer.flush()


def escape(data):
    return data.replace(b"%", b"%25").replace(b"\r", b"%0D").replace(b"\n", b"%0A")


if starts_path:
    with open(starts_path, "a") as f:
        f.write("%d\n" % os.getpid())

for fd in sorted(os.listdir("/proc/self/fd"), key=int):
    try:
        log(("FD " + fd + " " + os.readlink("/proc/self/fd/" + fd)).encode())
    except OSError:
        pass

if mode == "quit":
    sys.exit(0)
if mode == "noise":
    say(b"Hello! What would you like today?")
    sys.exit(0)


def serve():
    say(b"# a comment before the greeting")
    say(b"OK Pleased to meet you")
    for line in sys.stdin.buffer:
        line = line.rstrip(b"\n")
        log(line)
        command = line.split(b" ", 1)[0]
        if mode == "long":
            say(b"OK " + b"x" * 4000)
            continue
        if command in (b"CONFIRM", b"GETPIN"):
            time.sleep(float(os.environ.get("FAKE_PINENTRY_DELAY", "0")))
            say(b"S PROGRESS thinking")
            if mode == "cancel":
                say(b"ERR 83886179 Operation cancelled <Pinentry>")
            elif mode == "error":
                say(b"ERR 83886341 No display <Pinentry>")
            elif mode == "hang":
                time.sleep(600)
            elif command == b"CONFIRM":
                say(b"D surprise" if mode == "data" else b"OK")
            elif mode == "split":
                half = len(pin) // 2
                say(b"D " + escape(pin[:half]))
                say(b"D " + escape(pin[half:]))
                say(b"OK")
            elif mode == "flood":
                while True:
                    say(b"D " + b"x" * 900)
            elif mode == "badescape":
                say(b"D 12%G4")
                say(b"OK")
            else:
                if pin:
                    say(b"D " + escape(pin))
                if mode == "halfpin":
                    break
                say(b"OK")
        elif command == b"BYE":
            say(b"OK closing connection")
            break
        else:
            say(b"OK")


# The caller hanging up on an answer it refused is no failure of ours.
try:
    serve()
except (BrokenPipeError, ConnectionResetError):
    os._exit(0)
