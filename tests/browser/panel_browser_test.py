#!/usr/bin/python3
"""The panel in a real browser: headless Chromium, driven by Selenium, on `talvo-sim run --panel`.

usage: panel_browser_test.py TALVO_SIM ARTIFACT_DIR JNI_WARNINGS -- APP...
Exits 77 (skipped) only when Chromium cannot be started at all.
"""
import os
import shutil
import sys
import tempfile
import time

from panel_run import SKIP, App, arguments, expect, status_of


def start_browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    chromium = shutil.which('chromium') or shutil.which('chromium-browser')
    driver = shutil.which('chromedriver')
    if not chromium or not driver:
        return None, 'chromium or chromedriver is not on PATH'
    o = webdriver.ChromeOptions()
    o.binary_location = chromium
    for a in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
              '--window-size=1400,1000'):
        o.add_argument(a)
    if os.geteuid() == 0:
        o.add_argument('--no-sandbox')  # Chromium refuses to run as root with its sandbox
    try:
        return webdriver.Chrome(service=Service(driver), options=o), ''
    except Exception as e:  # the browser itself did not start
        return None, str(e).splitlines()[0] if str(e) else repr(e)


def main():
    sim, artifacts, jni_warnings, app = arguments(sys.argv)
    work = tempfile.mkdtemp(prefix='talvo-panel-browser.')
    run = None
    browser = None
    try:
        browser, why = start_browser(os.path.join(work, 'profile'))
        if browser is None:
            print('SKIPPED: chromium cannot start: ' + why)
            return SKIP
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait

        keep = os.path.join(work, 'keep')
        run = App(sim, keep, app)
        proc, out, url, base, token, ask = run.proc, run.out, run.url, run.base, run.token, run.ask

        wait = WebDriverWait(browser, 10, poll_frequency=0.02)
        browser.get(url)
        wait.until(lambda b: b.find_element(By.ID, 'link').text == 'live')
        wait.until(lambda b: b.find_element(By.ID, 'fault-kind').get_attribute('childElementCount') != '0')

        def sent():
            return [e.text for e in browser.find_elements(By.CSS_SELECTOR, '#sent li')]

        # A receipt: it grows on the page's paper, and its cut sheet is the PNG the simulator wrote.
        assert ask('print', 'print ') == 'print printed'
        wait.until(lambda b: int(b.find_element(By.ID, 'current').get_attribute('data-rows') or 0) > 0)
        browser.find_element(By.ID, 'cut').click()
        sheet = wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, 'img.sheet'))[0]
        wait.until(lambda b: b.execute_script('return arguments[0].complete && arguments[0].naturalHeight', sheet))
        name = sheet.get_attribute('data-file')
        run.sheet(name)
        assert sent()[-1] == 'printer cut', sent()
        wait.until(lambda b: not b.find_element(By.ID, 'current').is_displayed())  # the cut took it all

        # Paper out, clicked: the app's next print reports it, and the page shows it.
        browser.find_element(By.ID, 'paper-out').click()
        wait.until(lambda b: b.find_element(By.ID, 'paper-state').text == 'out')
        assert sent()[-1] == 'printer paper out', sent()
        assert ask('print', 'print ') == 'print paper-out', 'the print did not report paper out'
        wait.until(lambda b: 'no paper' in b.find_element(By.ID, 'condition-state').text or
                   b.find_element(By.ID, 'paper-state').text == 'out')
        browser.find_element(By.ID, 'paper-in').click()
        wait.until(lambda b: b.find_element(By.ID, 'paper-state').text == 'in')

        # A fault from the simulator's table, for the next print block only: the print fails (the
        # printer's status after it is ready again), and the one after it prints.
        from selenium.webdriver.support.ui import Select
        Select(browser.find_element(By.ID, 'fault-cmd')).select_by_value('060B')
        Select(browser.find_element(By.ID, 'fault-kind')).select_by_value('status')
        browser.find_element(By.ID, 'fault-arg').send_keys('01')
        browser.find_element(By.ID, 'fault-count').clear()
        browser.find_element(By.ID, 'fault-count').send_keys('1')
        browser.find_element(By.ID, 'fault-set').click()
        wait.until(lambda b: b.find_element(By.CSS_SELECTOR, '#sent li:last-child').get_attribute('title') == 'ok 1')
        assert sent()[-1] == 'fault 060B count=1 status 01', sent()
        assert ask('print', 'print ') == 'print failed interrupted, print again'
        assert ask('print', 'print ') == 'print printed'

        # A code typed and sent while the app reads the scanner, in pieces: it gets exactly that line.
        code = '4006381333931 "x\\y"'
        proc.stdin.write('scan\n')
        proc.stdin.flush()
        time.sleep(0.2)
        browser.find_element(By.ID, 'ps2-text').send_keys(code)
        browser.find_element(By.ID, 'ps2-chunks').clear()
        browser.find_element(By.ID, 'ps2-chunks').send_keys('4')
        browser.find_element(By.ID, 'ps2-send').click()
        assert expect(out, 'scan ') == 'scan ' + code
        assert sent()[-1] == 'ps2 line "4006381333931 \\"x\\\\y\\"" chunks=4', sent()

        # A card removed with a click while the app detects the cards: the detection sees it gone.
        assert ask('detect', 'detect ') == 'detect 3'
        browser.find_element(By.ID, 'psam-remove-1').click()
        wait.until(lambda b: sent()[-1] == 'psam remove 1' and not b.find_elements(By.CSS_SELECTOR, '#sent li.err'))
        wait.until(lambda b: b.find_element(By.CSS_SELECTOR, '#sent li:last-child').get_attribute('title') == 'ok')
        assert ask('detect', 'detect ') == 'detect 2'
        browser.find_element(By.ID, 'psam-insert-1').click()
        wait.until(lambda b: sent()[-1] == 'psam insert 1' and
                   b.find_element(By.CSS_SELECTOR, '#sent li:last-child').get_attribute('title') == 'ok')
        assert ask('detect', 'detect ') == 'detect 3'

        browser.find_element(By.ID, 'sim-remove').click()
        wait.until(lambda b: sent()[-1] == 'sim remove' and
                   b.find_element(By.CSS_SELECTOR, '#sent li:last-child').get_attribute('title') == 'ok')
        browser.find_element(By.ID, 'sim-insert').click()
        wait.until(lambda b: sent()[-1] == 'sim insert' and
                   b.find_element(By.CSS_SELECTOR, '#sent li:last-child').get_attribute('title') == 'ok')

        # Any line of the control language, with its whole reply.
        browser.find_element(By.ID, 'line').send_keys('values')
        browser.find_element(By.ID, 'line-send').click()
        wait.until(lambda b: sent()[-1] == 'values' and 'printer paper in' in b.find_element(By.ID, 'reply').text)

        # ---- The device views: what the simulator's state event tells, and the lines their controls send.
        # The page makes a list anew when it changes, so an element found may be gone by the next look.
        from selenium.common.exceptions import StaleElementReferenceException
        wait = WebDriverWait(browser, 10, poll_frequency=0.02, ignored_exceptions=[StaleElementReferenceException])

        def text(id_):
            return browser.find_element(By.ID, id_).text

        def click_sends(id_, line, reply='ok'):
            browser.find_element(By.ID, id_).click()
            wait.until(lambda b: sent()[-1] == line and
                       b.find_element(By.CSS_SELECTOR, '#sent li:last-child').get_attribute('title') == reply)

        def type_in(id_, value):
            field = browser.find_element(By.ID, id_)
            field.clear()
            field.send_keys(value)

        def line_sends(line, reply='ok'):
            type_in('line', line)
            click_sends('line-send', line, reply)

        # The cover opened with a click: the next print fails on it, and closing keeps the other bits.
        line_sends('printer condition 08')
        wait.until(lambda b: text('condition-state').startswith('08 '))
        click_sends('cover', 'printer condition 0C')
        wait.until(lambda b: 'cover open' in text('condition-state') and text('cover') == 'close cover')
        assert ask('print', 'print ') == 'print failed cover open', 'the print did not report the open cover'
        click_sends('cover', 'printer condition 08')
        line_sends('printer condition 00')
        wait.until(lambda b: text('condition-state') == '00 ok')
        type_in('temperature', '51')
        click_sends('temperature-set', 'printer temperature 51')
        wait.until(lambda b: text('temperature-state').startswith('51 degrees'))
        assert text('limit-state') == '65 degrees', text('limit-state')

        # An LED and the buzzer switched by the app: the lamp lit, the pattern drawn, and a tone for
        # each request, even one with the same bytes as the last.
        tones = lambda: browser.execute_script('return window.talvoPanel.tones')
        assert ask('led 2 on', 'led ') == 'led 1'
        assert ask('led 1 off', 'led ') == 'led 1'
        wait.until(lambda b: [(e.get_attribute('data-led'), e.get_attribute('class'))
                              for e in b.find_elements(By.CSS_SELECTOR, '#leds .lamp')] == [('1', 'lamp'), ('2', 'lamp on')])
        before = tones()
        assert ask('beep 3', 'beep ') == 'beep 1'
        wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, '#buzzer-pattern rect')) == 3)
        count = int(browser.find_element(By.ID, 'buzzer-pattern').get_attribute('data-count'))
        assert ask('beep 3', 'beep ') == 'beep 1'
        wait.until(lambda b: b.find_element(By.ID, 'buzzer-pattern').get_attribute('data-count') == str(count + 1))
        wait.until(lambda b: tones() == before + 2)
        assert 'request %d' % (count + 1) in text('buzzer-state'), text('buzzer-state')
        # A page opened later sounds none of the beeps before it (its stream tells the older states
        # after the latest), and says so of a new one it may not sound before a click.
        browser.refresh()
        wait.until(lambda b: b.find_element(By.ID, 'link').text == 'live')
        assert ask('led 1 on', 'led ') == 'led 1'
        wait.until(lambda b: [e.get_attribute('class') for e in b.find_elements(By.CSS_SELECTOR, '#leds .lamp')] ==
                   ['lamp on', 'lamp on'])
        assert browser.find_element(By.ID, 'buzzer-pattern').get_attribute('data-count') == str(count + 1)
        assert browser.execute_script('return [window.talvoPanel.tones, window.talvoPanel.blocked]') == [0, 0]
        assert ask('beep 2', 'beep ') == 'beep 1'
        wait.until(lambda b: browser.execute_script('return window.talvoPanel.blocked') == 1)
        assert 'was not sounded' in text('sound-note'), text('sound-note')
        wait.until(lambda b: b.find_element(By.ID, 'fault-kind').get_attribute('childElementCount') != '0')

        # PSAM: tries set by a control line, 0 locks the card; a swap sends the power-up data shown.
        line_sends('psam tries 1 2')
        wait.until(lambda b: text('psam-tries-1') == 'tries 2 of 3')
        type_in('psam-tries-value-1', '0')
        click_sends('psam-tries-set-1', 'psam tries 1 0')
        wait.until(lambda b: text('psam-tries-1') == 'tries 0 of 3, locked')
        swap_hex = browser.find_element(By.ID, 'psam-swap-hex-1').get_attribute('value')
        assert swap_hex.startswith('3B') and len(swap_hex) % 2 == 0, swap_hex
        click_sends('psam-swap-1', 'psam swap 1 ' + swap_hex)
        wait.until(lambda b: text('psam-tries-1') == 'tries 3 of 3' and text('psam-state-1') == 'card')

        # Battery: each box and the level send `set battery`, and the state Java sees follows.
        wait.until(lambda b: text('battery-state') == '1')  # the simulator's start: external power, full
        click_sends('battery-full', 'set battery 0x01 4148')
        wait.until(lambda b: text('battery-state') == '3')
        click_sends('battery-charging', 'set battery 0x05 4148')
        wait.until(lambda b: text('battery-state') == '4')
        type_in('battery-value', '3000\t')
        wait.until(lambda b: sent()[-1] == 'set battery 0x05 3000')
        wait.until(lambda b: text('battery-level') == '3000 (0x0BB8)')

        # The app's sound switch and battery hand-over on the GPIO driver, each with its meaning.
        assert ask('audio on', 'audio ') == 'audio 1'
        assert ask('battery', 'battery ') == 'battery 1'
        # State 4 (external power, charging) goes to the driver as flags 11.
        wait.until(lambda b: 'bytes=00000100 result=4 (sound switch 1)' in text('gpio') and
                   '(battery hand-over: flags 0x11, value 0x0BB8)' in text('gpio'))

        # Faults: one command's cleared with its own button leaves the others; then the PS2 faults.
        line_sends('fault 0201 status 05', 'ok 1')
        line_sends('fault * delay 1', 'ok 2')
        wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, '#active-faults li')) == 2)
        assert ask('beep 1', 'beep ') == 'beep -1'
        line_sends('ps2 fault silent', 'ok 1')
        wait.until(lambda b: text('ps2-faults') == 'silent')
        browser.save_screenshot(os.path.join(artifacts, 'panel-receipt.png'))
        browser.find_element(By.CSS_SELECTOR, '#active-faults li[data-target="0201"] button').click()
        wait.until(lambda b: sent()[-1] == 'faults-clear 0201' and
                   [e.get_attribute('data-target') for e in b.find_elements(By.CSS_SELECTOR, '#active-faults li')] == ['*'])
        assert ask('beep 1', 'beep ') == 'beep 1'
        browser.find_element(By.CSS_SELECTOR, '#active-faults li[data-target="*"] button').click()
        wait.until(lambda b: sent()[-1] == 'faults-clear *' and not b.find_elements(By.CSS_SELECTOR, '#active-faults li'))
        click_sends('ps2-faults-clear', 'ps2 faults-clear')
        wait.until(lambda b: text('ps2-faults') == '')
        # ---- end of the device views.

        # How soon a change is on the page: from a control line's post (not the page's own click)
        # to the shown value, the terminal's run, its event and the page's drawing included.
        browser.set_script_timeout(10)
        took = []
        for value in range(1000, 1010):
            took.append(browser.execute_async_script('''
                const [value, token, done] = arguments;
                const shown = document.getElementById('battery-level');
                const t0 = performance.now();
                new MutationObserver((_, o) => {
                  if (shown.textContent.startsWith(value + ' ')) { o.disconnect(); done(performance.now() - t0); }
                }).observe(shown, { childList: true, characterData: true, subtree: true });
                fetch('cmd', { method: 'POST', headers: { 'X-Talvo-Token': token }, body: 'set battery 0x05 ' + value });
            ''', value, token))
            time.sleep(0.05)  # past the 40 ms that the state is told apart
        took.sort()
        print('change to page: median %.1f ms, slowest %.1f ms of %d' % (took[len(took) // 2], took[-1], len(took)))
        assert took[len(took) // 2] < 100, took

        # The transcript shows the frames, and the family filter keeps one family.
        wait.until(lambda b: 'print-block' in b.find_element(By.ID, 'transcript').text)
        Select(browser.find_element(By.ID, 'family')).select_by_value('type 06')
        shown = [e.text for e in browser.find_elements(By.CSS_SELECTOR, '#transcript div') if e.is_displayed()]
        assert shown and all('06/' in t.splitlines()[0] for t in shown), shown
        browser.find_element(By.ID, 'search').send_keys('TALVO CHECKOUT')
        shown = [e.text for e in browser.find_elements(By.CSS_SELECTOR, '#transcript div') if e.is_displayed()]
        assert shown and all('print-block request' in t for t in shown), shown

        # Without the token, or from another origin, nothing is served.
        assert status_of(base + '/')[0] == 403
        assert status_of(base + '/events')[0] == 403
        assert status_of(base + '/?token=' + token, {'Origin': 'http://example.com'})[0] == 403
        assert status_of(base + '/?token=' + token)[0] == 200
        run.finish(jni_warnings)
        run = None
        # The page says that the run ended, rather than only that its stream broke.
        wait.until(lambda b: b.find_element(By.ID, 'link').text == 'the run ended')
        print('panel browser test passed; screenshot in ' + os.path.join(artifacts, 'panel-receipt.png'))
        return 0
    finally:
        if browser is not None:
            browser.quit()
        if run is not None:
            run.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
