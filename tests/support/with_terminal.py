#!/usr/bin/env python3
"""Runs a program (the arguments) as the leader of a new session whose controlling
terminal is a fresh pseudo-terminal nobody types on; its standard streams stay as they
were given. A read of /dev/tty then waits for ever, as it would for a person who is not
looking: what a library's pass-phrase prompt would do to the program."""
import fcntl
import os
import sys
import termios

os.setsid()
master, slave = os.openpty()
fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
os.close(slave)
# The program holds the terminal's other end, so the terminal stays open while it runs.
os.set_inheritable(master, True)
os.execv(sys.argv[1], sys.argv[1:])
