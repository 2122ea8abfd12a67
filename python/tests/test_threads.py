"""Threads on one instance: each call sees the instance before or after
another thread's change, never during it, and the long calls let other
Python threads run."""

import threading

from conftest import import_tarnel

tarnel = import_tarnel()


def run_all(*targets):
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == []


def test_saves_see_whole_changes_only(tmp_path):
    """A writer appends k0, k1, ... while readers save and load: every file
    holds a prefix of the keys, each with its own value."""
    t = tarnel.Tarnel()
    t["k0"] = "v0"
    count = 3000
    snapshots = []

    def writer():
        for i in range(1, count):
            t[f"k{i}"] = f"v{i}"
            if i % 7 == 0:
                del t[f"k{i}"]
                t[f"k{i}"] = f"v{i}"  # back, now last: order k0.. stays a prefix up to i

    def saver(n):
        path = tmp_path / f"snap{n}.dmp"
        for _ in range(40):
            t.save_dump(path)
            snapshots.append(tarnel.load_dump(path).items())

    run_all(writer, lambda: saver(1), lambda: saver(2))
    assert len(snapshots) == 80
    for items in snapshots:
        assert items == [(f"k{i}", f"v{i}") for i in range(len(items))]
    assert len(t) == count


def test_sorts_and_writes_on_one_instance_stay_consistent():
    t = tarnel.Tarnel()
    for i in range(20000):
        t[f"k{i:05}"] = (i * 7919) % 20000

    def sorter():
        for n in range(10):
            t.sort(descending=n % 2 == 1)
            t.sorted_by_key()

    def writer():
        for i in range(20000):
            t[f"k{i:05}"] = t[f"k{i:05}"] + 1

    def reader():
        for _ in range(20):
            assert sorted(t.keys()) == [f"k{i:05}" for i in range(20000)]
            copy = t.clone()
            assert len(copy) == 20000 and len(copy.diff(t)) == 0

    run_all(sorter, writer, reader)
    assert sorted(t.values()) == sorted(((i * 7919) % 20000) + 1 for i in range(20000))


def test_pairs_of_instances_in_both_orders_do_not_deadlock():
    a, b = tarnel.Tarnel(), tarnel.Tarnel()
    for i in range(5000):
        a[f"k{i}"] = i
        b[f"k{i * 2}"] = i

    def one_way():
        for _ in range(30):
            assert len(a.find_matches(b)) == 2500

    def other_way():
        for _ in range(30):
            assert len(b.diff(a)) in (2500, 2501)  # before or after one x key comes and goes

    def changer():
        for i in range(2000):
            a[f"x{i}"] = i
            del a[f"x{i}"]

    run_all(one_way, other_way, changer)


def test_a_long_call_lets_other_threads_run():
    t = tarnel.Tarnel()
    for i in range(300000):
        t.add(f"{(i * 104729) % 300000:08}")
    ticks = [0]
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks[0] += 1

    th = threading.Thread(target=ticker)
    th.start()
    moved = False
    try:
        # A busy machine may leave the ticker unscheduled through one sort; with
        # the GIL held for the whole of every sort it could never move.
        for n in range(10):
            before = ticks[0]
            t.sort(descending=n % 2 == 1)
            if ticks[0] > before:
                moved = True
                break
    finally:
        stop.set()
        th.join()
    assert moved
