#!/usr/bin/python3
"""The panel in headless Firefox, on `talvo-sim run --panel`, driven through WebDriver BiDi: the
protocol Firefox itself serves on a websocket, so no driver program is needed.

A short path that needs the page's script, its event stream, a command POST and an image: the
page goes live, paper out and in again by clicks, a receipt prints and its cut sheet loads.

usage: panel_firefox_test.py TALVO_SIM ARTIFACT_DIR JNI_WARNINGS -- APP...
Exits 77 (skipped) only when Firefox cannot be started at all.
"""
import base64
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from panel_run import SKIP, App, arguments

START_WAIT_S = 60  # a first start makes the profile


class Bidi:
    """One BiDi session: commands and their results; events are kept aside."""

    def __init__(self, url):
        import websocket
        # Firefox refuses a websocket that names an Origin it was not told to allow.
        self.ws = websocket.create_connection(url, timeout=30, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({'id': self.next_id, 'method': method, 'params': params}))
        while True:
            m = json.loads(self.ws.recv())
            if m.get('type') == 'event':
                self.events.append(m)
            elif m.get('id') == self.next_id:
                if m.get('type') == 'error':
                    raise AssertionError('%s: %s: %s' % (method, m.get('error'), m.get('message')))
                return m['result']

    def evaluate(self, context, expression):
        r = self.call('script.evaluate', expression=expression, target={'context': context}, awaitPromise=True)
        if r['type'] == 'exception':
            raise AssertionError('%s: %s' % (expression, r['exceptionDetails']['text']))
        return r['result'].get('value')

    def until(self, context, expression, timeout=10):
        end = time.time() + timeout
        while not self.evaluate(context, expression):
            if time.time() > end:
                raise AssertionError('never true: ' + expression)
            time.sleep(0.02)

    def close(self):
        self.ws.close()


def start_firefox(work):
    """(process, BiDi address) of a headless Firefox, or (None, why) when it cannot start."""
    firefox = shutil.which('firefox-esr') or shutil.which('firefox')
    if not firefox:
        return None, 'firefox is not on PATH'
    log_path = os.path.join(work, 'firefox.log')
    os.makedirs(os.path.join(work, 'profile'))
    with open(log_path, 'w') as log:
        proc = subprocess.Popen([firefox, '--headless', '--no-remote', '--remote-debugging-port=0',
                                 '--profile', os.path.join(work, 'profile'), '--window-size=1400,1000'],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    end = time.time() + START_WAIT_S
    while time.time() < end and proc.poll() is None:
        with open(log_path) as log:
            m = re.search(r'WebDriver BiDi listening on (ws://\S+)', log.read())
        if m:
            return proc, m.group(1) + '/session'
        time.sleep(0.1)
    with open(log_path) as log:
        said = log.read().strip().splitlines()
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    return None, said[-1] if said else 'no BiDi address within %d s' % START_WAIT_S


def close_firefox(firefox, bidi):
    if bidi is not None:
        try:
            bidi.call('browser.close')
        except Exception:  # it may be gone already; it is killed below
            pass
        bidi.close()
    try:
        firefox.wait(timeout=15)
    except subprocess.TimeoutExpired:
        firefox.kill()
        firefox.wait()


def png_height(png):
    return struct.unpack('>I', png[20:24])[0]  # IHDR, after the signature and its length and type


def main():
    sim, artifacts, jni_warnings, app = arguments(sys.argv)
    work = tempfile.mkdtemp(prefix='talvo-panel-firefox.')
    firefox = None
    bidi = None
    run = None
    try:
        firefox, address = start_firefox(work)
        if firefox is None:
            print('SKIPPED: firefox cannot start: ' + address)
            return SKIP
        bidi = Bidi(address)
        bidi.call('session.new', capabilities={})
        bidi.call('session.subscribe', events=['log.entryAdded'])

        run = App(sim, os.path.join(work, 'keep'), app)
        tab = bidi.call('browsingContext.create', type='tab')['context']
        bidi.call('browsingContext.setViewport', context=tab, viewport={'width': 1400, 'height': 1000})
        bidi.call('browsingContext.navigate', context=tab, url=run.url, wait='complete')

        def text(id):
            return "document.getElementById('%s').textContent" % id

        def click(id):
            bidi.evaluate(tab, "document.getElementById('%s').click()" % id)

        # The last command line the page sent, once its POST came back with the terminal's reply.
        answered = "(l => l && l.textContent === '%s' && l.title === 'ok')(document.querySelector('#sent li:last-child'))"

        bidi.until(tab, text('link') + " === 'live'")
        click('paper-out')
        bidi.until(tab, answered % 'printer paper out')
        bidi.until(tab, text('paper-state') + " === 'out'")
        click('paper-in')
        bidi.until(tab, answered % 'printer paper in')
        bidi.until(tab, text('paper-state') + " === 'in'")

        assert run.ask('print', 'print ') == 'print printed'
        bidi.until(tab, "+document.getElementById('current').dataset.rows > 0")
        click('cut')
        bidi.until(tab, "(i => i && i.complete && i.naturalHeight > 0)(document.querySelector('img.sheet'))")
        name = bidi.evaluate(tab, "document.querySelector('img.sheet').dataset.file")
        shown = bidi.evaluate(tab, "document.querySelector('img.sheet').naturalHeight")
        png = run.sheet(name)
        assert shown == png_height(png), 'Firefox shows %r dot lines of a %d-line sheet' % (shown, png_height(png))

        shot = bidi.call('browsingContext.captureScreenshot', context=tab)['data']
        with open(os.path.join(artifacts, 'panel-firefox.png'), 'wb') as f:
            f.write(base64.b64decode(shot))
        errors = [e['params'] for e in bidi.events if e['params'].get('type') == 'javascript']
        assert not errors, 'the page\'s script failed in Firefox: %r' % errors

        run.finish(jni_warnings)
        run = None
        print('panel firefox test passed; screenshot in ' + os.path.join(artifacts, 'panel-firefox.png'))
        return 0
    finally:
        if firefox is not None:
            close_firefox(firefox, bidi)
        if run is not None:
            run.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
