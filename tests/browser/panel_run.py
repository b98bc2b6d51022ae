"""The app of the panel's browser tests under `talvo-sim run --panel`: its answers line by line,
the panel's address, and the end of the run with no JNI warning in the app's output.

Each test is called as: TEST TALVO_SIM ARTIFACT_DIR JNI_WARNINGS -- APP...
"""
import os
import queue
import re
import subprocess
import threading
import time
import urllib.error
import urllib.request

SKIP = 77


def arguments(argv):
    """(talvo-sim, artifact folder, JNI warning pattern, the app's command) from the test's argv."""
    at = argv.index('--')
    sim, artifacts, jni_warnings = argv[1:at]
    return sim, artifacts, jni_warnings, argv[at + 1:]


def lines_of(stream, q, log):
    for line in iter(stream.readline, ''):
        log.append(line.rstrip('\n'))
        q.put(line.rstrip('\n'))


def expect(q, prefix, timeout=15):
    end = time.time() + timeout
    seen = []
    while time.time() < end:
        try:
            line = q.get(timeout=max(0.01, end - time.time()))
        except queue.Empty:
            break
        if line.startswith(prefix):
            return line
        seen.append(line)
    raise AssertionError('no line starting %r; saw %r' % (prefix, seen))


def status_of(url, headers=None):
    try:
        with urllib.request.urlopen(urllib.request.Request(url, headers=headers or {}), timeout=5) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, b''


class App:
    """The app in its run, once it said "ready"; `out` and `err` queue its lines."""

    def __init__(self, sim, keep, command):
        self.keep = keep
        self.proc = subprocess.Popen([sim, 'run', '--panel', '--keep', keep, '--'] + command, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.out, self.err = queue.Queue(), queue.Queue()
        self.lines = []  # both streams, whole: HotSpot writes its JNI warnings on standard output
        self.readers = [threading.Thread(target=lines_of, args=(s, q, self.lines), daemon=True)
                        for s, q in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for t in self.readers:
            t.start()
        self.url = expect(self.err, 'talvo-sim: panel ').split(' ', 2)[2]
        self.base, self.token = self.url.split('/?token=')
        expect(self.out, 'ready')

    def ask(self, word, answer):
        self.proc.stdin.write(word + '\n')
        self.proc.stdin.flush()
        return expect(self.out, answer)

    def sheet(self, name):
        """The cut sheet as the panel serves it, which must be the PNG the run wrote."""
        status, png = status_of(self.base + '/sheets/' + name + '?token=' + self.token)
        with open(os.path.join(self.keep, 'printer', name), 'rb') as f:
            assert status == 200 and png == f.read(), 'the page\'s sheet is not the PNG written'
        return png

    def finish(self, jni_warnings):
        """Ends the app's input; it must exit 0, and have printed no JNI warning."""
        self.proc.stdin.close()
        assert self.proc.wait(timeout=15) == 0, 'the app did not end well'
        for t in self.readers:
            t.join(timeout=5)
        warned = [line for line in self.lines if re.search(jni_warnings, line)]
        assert not warned, 'JNI warnings: %r' % warned

    def kill(self):
        self.proc.kill()
        self.proc.wait()
