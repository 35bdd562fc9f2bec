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
#   okquit      answers CONFIRM and GETPIN as "ok" does, then ends without waiting for BYE
# FAKE_PINENTRY_EXTRA_OK=N sends N "OK" lines nobody asked for right after the greeting, or,
# with FAKE_PINENTRY_EXTRA_LATE set, only once the first command has been answered and a
# moment has passed (so that they arrive while the next command is on its way).
# FAKE_PINENTRY_CHATTY sends a comment and a status line before every answer.
# FAKE_PINENTRY_TIMES, when set, gets one line "QUESTION <epoch seconds>" as each CONFIRM or
# GETPIN arrives and "RUNNING <n>" with how many fakes run at that moment (counted through
# FAKE_PINENTRY_STARTS and FAKE_PINENTRY_ENDS), then, once the delay has passed, "ORPHANED 1"
# when the program that started this one has ended meanwhile, else "ORPHANED 0".
# Every line received, and then the targets of the descriptors it inherited, go to
# FAKE_PINENTRY_LOG when set; each start adds one line to FAKE_PINENTRY_STARTS when set.
# FAKE_PINENTRY_DELAY (seconds) holds every answer to CONFIRM and GETPIN back that long, as a
# person takes time to answer.
# FAKE_PINENTRY_ANSWERS names a file of answers, one line for each CONFIRM or GETPIN in turn
# across every start: "ok PIN" or "cancel". Its first line is taken (and removed) in place of
# FAKE_PINENTRY_ANSWER and FAKE_PINENTRY_PIN, so one session can give a wrong PIN, then the right one.
import os
import sys
import time

mode = os.environ.get("FAKE_PINENTRY_ANSWER", "ok")
log_path = os.environ.get("FAKE_PINENTRY_LOG")
starts_path = os.environ.get("FAKE_PINENTRY_STARTS")
pin = os.environb.get(b"FAKE_PINENTRY_PIN", b"")
extra_ok = int(os.environ.get("FAKE_PINENTRY_EXTRA_OK", "0"))
extra_late = bool(os.environ.get("FAKE_PINENTRY_EXTRA_LATE"))
chatty = bool(os.environ.get("FAKE_PINENTRY_CHATTY"))
times_path = os.environ.get("FAKE_PINENTRY_TIMES")
ends_path = os.environ.get("FAKE_PINENTRY_ENDS")
parent = os.getppid()


def log(text):
    if log_path:
        with open(log_path, "ab") as f:
            f.write(text + b"\n")


def say(text):
    sys.stdout.buffer.write(text + b"\n")
    sys.stdout.buffer.flush()


def count_lines(path):
    try:
        with open(path) as f:
            return sum(1 for _ in f)
    except OSError:
        return 0


def note_question():
    if times_path:
        running = count_lines(starts_path) - count_lines(ends_path) if starts_path and ends_path else 0
        with open(times_path, "a") as f:
            f.write("QUESTION %.3f\nRUNNING %d\n" % (time.time(), running))


def note_end():
    if ends_path:
        with open(ends_path, "a") as f:
            f.write("%d\n" % os.getpid())


def next_answer():
    answers_path = os.environ.get("FAKE_PINENTRY_ANSWERS")
    if not answers_path:
        return mode, pin
    with open(answers_path, "rb") as f:
        lines = f.read().splitlines()
    if not lines:
        return "cancel", b""
    with open(answers_path, "wb") as f:
        f.write(b"".join(line + b"\n" for line in lines[1:]))
    said, _, given = lines[0].partition(b" ")
    return said.decode(), given


def answer(text):
    if chatty:
        say(b"# thinking it over")
        say(b"S PROGRESS 50")
    say(text)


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
    if not extra_late:
        for _ in range(extra_ok):
            say(b"OK")
    answered = 0
    for line in sys.stdin.buffer:
        if extra_late and answered == 1:
            time.sleep(0.2)
            for _ in range(extra_ok):
                say(b"OK")
        answered += 1
        line = line.rstrip(b"\n")
        log(line)
        command = line.split(b" ", 1)[0]
        if mode == "long":
            say(b"OK " + b"x" * 4000)
            continue
        if command in (b"CONFIRM", b"GETPIN"):
            note_question()
            said, given = next_answer()
            time.sleep(float(os.environ.get("FAKE_PINENTRY_DELAY", "0")))
            if times_path:
                with open(times_path, "a") as f:
                    f.write("ORPHANED %d\n" % (os.getppid() != parent))
            say(b"S PROGRESS thinking")
            if said == "cancel":
                answer(b"ERR 83886179 Operation cancelled <Pinentry>")
            elif said == "error":
                answer(b"ERR 83886341 No display <Pinentry>")
            elif said == "hang":
                time.sleep(600)
            elif command == b"CONFIRM":
                answer(b"D surprise" if said == "data" else b"OK")
                if said == "okquit":
                    break
            elif said == "split":
                half = len(given) // 2
                say(b"D " + escape(given[:half]))
                say(b"D " + escape(given[half:]))
                say(b"OK")
            elif said == "flood":
                while True:
                    say(b"D " + b"x" * 900)
            elif said == "badescape":
                say(b"D 12%G4")
                say(b"OK")
            else:
                if given:
                    say(b"D " + escape(given))
                if said == "halfpin":
                    break
                say(b"OK")
                if said == "okquit":
                    break
        elif command == b"BYE":
            answer(b"OK closing connection")
            break
        else:
            answer(b"OK")


# The caller hanging up on an answer it refused is no failure of ours.
try:
    serve()
except (BrokenPipeError, ConnectionResetError):
    note_end()
    os._exit(0)
note_end()
