// Asks the test driver (a loopback HTTP server whose address config.js sets as DRIVER) for
// the next native message, sends it to the host "com.ashvelins.native" and posts back the
// reply or the browser's error text, until the driver says it is done.
(async () => {
  const api = globalThis.browser ?? globalThis.chrome;
  for (;;) {
    let step;
    try {
      step = await (await fetch(`${DRIVER}/next`)).json();
    } catch (error) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      continue;
    }
    if (step.done) return;
    let outcome;
    try {
      outcome = {reply: await api.runtime.sendNativeMessage('com.ashvelins.native', step.message)};
    } catch (error) {
      outcome = {error: String(error && error.message ? error.message : error)};
    }
    await fetch(`${DRIVER}/result`, {method: 'POST', body: JSON.stringify(outcome)});
  }
})();
