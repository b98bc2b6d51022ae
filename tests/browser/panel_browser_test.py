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
        browser.save_screenshot(os.path.join(artifacts, 'panel-receipt.png'))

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
