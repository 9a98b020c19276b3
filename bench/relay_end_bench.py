#!/usr/bin/python3
"""What a misbehaving relay costs the program, and whether the end of a conversation ends it: for
each relay of tests/ui/page/hostile_relay.mjs (a flood of one-second replies as fast as the socket
drains, one frame of 100 MB, one-second replies in real time, a relay that accepts the connection
and never says a word; none answers a Close), a fresh signed-in program holds a voice conversation of --seconds, then ends it.
Prints, per process (native, web, network), the resident memory before, its peak, and 20 s after the
end; when the relay saw the connection end, relative to the end of the conversation; and whether the
next conversation, with a well-behaved relay, reached it and was heard. Asserts nothing.

    tests/integration/with_desktop python3 bench/relay_end_bench.py [--seconds 10] [--modes flood,large,deaf,silent]

It starts devstack/auth on its port and the relay on 4010, so run it where those are free
(with_desktop gives it a network namespace as root).
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))
os.environ.setdefault("VUSK_APP", os.path.join(SOURCE, "build", "zorvane-vusk-test"))

import vusk  # noqa: E402

vusk.APP = os.environ["VUSK_APP"]
from test_hostile_relay import QUEUED, VirtualMicrophone, resident_mb, signed_in_app, start_relay_and_user  # noqa: E402

KINDS = ("native", "web", "network")
AFTER_S = 20


def watch(app, seconds, peak):
    """Samples the program's memory for `seconds`, raising `peak` (per kind and "total")."""
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        last = resident_mb(app.process.pid)
        for kind in KINDS:
            peak[kind] = max(peak[kind], last[kind])
        peak["total"] = max(peak["total"], sum(last[kind] for kind in KINDS))
        time.sleep(0.25)
    return last


def one_relay(relay, mode, seconds):
    relay.mode(mode)
    app = signed_in_app()
    try:
        time.sleep(2)
        before = resident_mb(app.process.pid)
        peak = dict(before, total=sum(before[kind] for kind in KINDS))
        connections = len(relay.stats()["connections"])
        app.invoke("hud", "start_conversation_capture")
        watch(app, seconds, peak)
        app.invoke("hud", "hud_stop_recording")
        ended = time.time()
        ended_clock = time.monotonic()
        after = watch(app, AFTER_S, peak)
        seen = relay.stats()["connections"][connections:]
        end_seen = seen[-1]["endedAt"] / 1000 - ended if seen and seen[-1]["endedAt"] else None

        relay.mode("normal")
        sessions = relay.stats()["sessions"]
        heard_before = app.eval("hud", QUEUED)["count"]
        while app.invoke("hud", "start_conversation_capture") != ("ok", None) and time.monotonic() - ended_clock < 40:
            time.sleep(0.1)
        started = time.monotonic()
        heard = None
        while time.monotonic() - started < 20:
            if app.eval("hud", QUEUED)["count"] > heard_before:
                heard = time.monotonic() - started
                break
            time.sleep(0.2)
        reached = relay.stats()["sessions"] > sessions
        app.invoke("hud", "hud_stop_recording")
    finally:
        app.stop()

    total = lambda figures: sum(figures[kind] for kind in KINDS)  # noqa: E731
    print(f"\n{mode} relay, a conversation of {seconds} s:")
    for kind in KINDS:
        print(f"  {kind:8} before {before[kind]:5} MB  peak {peak[kind]:5} MB (+{peak[kind] - before[kind]})  "
              f"{AFTER_S} s after the end {after[kind]:5} MB (+{after[kind] - before[kind]})")
    print(f"  all      before {total(before):5} MB  peak {peak['total']:5} MB (+{peak['total'] - total(before)})  "
          f"{AFTER_S} s after the end {total(after):5} MB (+{total(after) - total(before)})")
    sent = seen[-1]["bytes"] / 1e6 if seen else 0
    print(f"  relay: {sent:.1f} MB sent; it saw the connection end "
          + (f"{end_seen:+.2f} s from the end of the conversation" if end_seen is not None
             else f"never (still open {AFTER_S} s after the end)"))
    print(f"  next conversation: session request {'reached the relay' if reached else 'never arrived'}; "
          + (f"reply heard {heard:.1f} s after its start" if heard is not None else "no reply heard in 20 s"),
          flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--modes", default="flood,large,deaf,silent")
    options = parser.parse_args()
    microphone = VirtualMicrophone(seconds=900)
    relay, stop = start_relay_and_user()
    try:
        for mode in options.modes.split(","):
            one_relay(relay, mode, options.seconds)
        print("\nThe relay's log:\n" + relay.output(), flush=True)
    finally:
        stop()
        microphone.stop()


if __name__ == "__main__":
    main()
