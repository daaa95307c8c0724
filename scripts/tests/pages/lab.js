// Helpers of the test pages: reports to the platform stub, waits on what the fake page
// interface recorded (fake_shell.js).
const lab = {
  report(value) {
    return fetch('/report', { method: 'POST', body: JSON.stringify(value) });
  },
  sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  },
  async until(test, what, ms = 8000) {
    const end = performance.now() + ms;
    for (;;) {
      const hit = test();
      if (hit) return hit;
      if (performance.now() > end) throw new Error('timed out waiting for ' + what);
      await lab.sleep(10);
    }
  },
  // Runs a scenario and reports its result, or its failure.
  async run(name, scenario) {
    try {
      lab.report({ name, ok: true, result: await scenario() });
    } catch (error) {
      lab.report({ name, ok: false, error: String(error), stack: error && error.stack });
    }
  },
};
