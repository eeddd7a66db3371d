#!/usr/bin/env python3
"""Runs the COM port test program under Wine against a pseudo-terminal.

Usage: com_port_peer.py WINE TEST.EXE LINK [PORT]

The pseudo-terminal's device is reached through LINK, a symbolic link that the registry's
HKLM\\Software\\Wine\\Ports value of PORT (COM9) names; the value is written once, and the
link re-pointed at each run. At the far end this script answers each byte b with b + 1,
'S' with the line's rate in decimal and a newline, and 'H' by hanging up (for good). The test program finds the port in
PV_WINE_COM.
"""
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import tty

SPEEDS = {getattr(termios, n): int(n[1:]) for n in dir(termios)
          if n.startswith("B") and n[1:].isdigit()}


def main():
    wine, exe, link = sys.argv[1:4]
    port = sys.argv[4] if len(sys.argv) > 4 else "COM9"
    # The pseudo-terminal is the controlling terminal of a child that only sleeps: a Wine
    # server that opens the device cannot take it as its own, and so is not sent a hang-up
    # (to which it answers with pages of its state) when the far end closes.
    master, slave = pty.openpty()
    tty.setraw(slave)  # no echo of the far end's bytes by the line discipline
    name = os.ttyname(slave)
    holder = os.fork()
    if holder == 0:
        os.setsid()
        os.close(master)
        os.open(name, os.O_RDWR)  # a session leader's first terminal becomes its own
        os.execvp("sleep", ["sleep", "600"])
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(name, link)

    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    server = os.path.join(os.path.dirname(wine), "wineserver")

    def start_server():
        # Started apart, with nothing of ours open: one that the test program starts would
        # write its reports into the test's output.
        subprocess.run([server], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    start_server()
    key = r"HKLM\Software\Wine\Ports"
    # Answers go through a file, never a pipe: the programs that a new prefix's first start
    # leaves running would hold a pipe open long after the answer.
    with tempfile.TemporaryFile(mode="w+") as answer:
        subprocess.run([wine, "reg", "query", key, "/v", port], env=env,
                       stdin=subprocess.DEVNULL, stdout=answer, stderr=subprocess.DEVNULL)
        answer.seek(0)
        shown = answer.read()
    if link not in shown:
        subprocess.run([wine, "reg", "add", key, "/v", port, "/d", link, "/f"], env=env,
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run([server, "-k"], env=env)  # the ports are read when a server starts
        start_server()

    done = threading.Event()

    def answer():
        while not done.is_set():
            r, _, _ = select.select([master], [], [], 0.2)
            if not r:
                continue
            try:
                data = os.read(master, 4096)
            except OSError:
                continue
            out = bytearray()
            for b in data:
                if b == ord("H"):
                    os.close(master)
                    return
                if b == ord("S"):
                    speed = termios.tcgetattr(slave)[5]
                    out += b"%d\n" % SPEEDS.get(speed, 0)
                else:
                    out.append((b + 1) & 0xFF)
            os.write(master, bytes(out))

    peer = threading.Thread(target=answer, daemon=True)
    peer.start()
    env["PV_WINE_COM"] = port
    code = subprocess.run([wine, exe], env=env).returncode
    done.set()
    peer.join()
    os.kill(holder, signal.SIGKILL)
    os.waitpid(holder, 0)
    return code


if __name__ == "__main__":
    sys.exit(main())
