"""Runs the end-to-end tests like `unittest discover -v`, then lists the slowest tests
and classes, so a slow run shows where its time went."""

import sys
import time
import unittest


class TimedResult(unittest.TextTestResult):
    times = {}

    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.times[test.id()] = time.monotonic() - self._started


def main():
    here = sys.path[0]
    suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py")
    runner = unittest.TextTestRunner(verbosity=2, resultclass=TimedResult)
    started = time.monotonic()
    result = runner.run(suite)
    total = time.monotonic() - started
    by_class = {}
    for name, seconds in TimedResult.times.items():
        cls = name.rsplit(".", 1)[0]
        by_class[cls] = by_class.get(cls, 0) + seconds
    print(f"\nend to end: {total:.0f} s; inside tests {sum(TimedResult.times.values()):.0f} s; "
          "the rest is shared program starts and class set-up")
    print("slowest classes (time inside their tests):")
    for cls, seconds in sorted(by_class.items(), key=lambda kv: -kv[1])[:12]:
        print(f"  {seconds:7.1f} s  {cls}")
    print("slowest tests:")
    for name, seconds in sorted(TimedResult.times.items(), key=lambda kv: -kv[1])[:15]:
        print(f"  {seconds:7.1f} s  {name}")
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
