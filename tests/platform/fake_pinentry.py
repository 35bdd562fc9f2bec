#!/usr/bin/env python3
# A pinentry for tests. Speaks just enough Assuan; FAKE_PINENTRY_ANSWER picks the behaviour:
#   ok, cancel  the person's two answers to CONFIRM
#   error       CONFIRM fails for a reason other than the person (no display, say)
#   hang        CONFIRM never answers
#   quit        ends at once, before the greeting
#   noise       greets with something that is not Assuan
#   long        answers the first command with a line beyond Assuan's limit
#   data        answers CONFIRM with a data line
# Every line received, and then the targets of the descriptors it inherited, go to
# FAKE_PINENTRY_LOG when set.
import os
import sys
import time

mode = os.environ.get("FAKE_PINENTRY_ANSWER", "ok")
log_path = os.environ.get("FAKE_PINENTRY_LOG")


def log(text):
    if log_path:
        with open(log_path, "a") as f:
            f.write(text + "\n")


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


for fd in sorted(os.listdir("/proc/self/fd"), key=int):
    try:
        log("FD " + fd + " " + os.readlink("/proc/self/fd/" + fd))
    except OSError:
        pass

if mode == "quit":
    sys.exit(0)
if mode == "noise":
    say("Hello! What would you like today?")
    sys.exit(0)
say("# a comment before the greeting")
say("OK Pleased to meet you")
for line in sys.stdin:
    line = line.rstrip("\n")
    log(line)
    command = line.split(" ", 1)[0]
    if mode == "long":
        say("OK " + "x" * 4000)
        continue
    if command == "CONFIRM":
        say("S PROGRESS thinking")
        if mode == "ok":
            say("OK")
        elif mode == "cancel":
            say("ERR 83886179 Operation cancelled <Pinentry>")
        elif mode == "error":
            say("ERR 83886341 No display <Pinentry>")
        elif mode == "data":
            say("D surprise")
        elif mode == "hang":
            time.sleep(600)
    elif command == "BYE":
        say("OK closing connection")
        break
    else:
        say("OK")
