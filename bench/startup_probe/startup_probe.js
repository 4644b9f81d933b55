// The start-up benchmark's probe, loaded before the application's own script: reports the
// first animation frame after the page first drew its screen from get_state, then times
// command round trips (invoke to the answer in the page).
(() => {
  'use strict';
  const report = (fields) => window.shell.invoke('startup_probe', fields);

  const quantiles = (times) => {
    const sorted = [...times].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { median_ms: at(0.5), p90_ms: at(0.9), min_ms: sorted[0] };
  };

  // performance.now() is coarse (1 ms) in WebKit: each sample is the mean of a batch of
  // sequential calls.
  async function roundTrips(command, count) {
    const batch = 20;
    const times = [];
    for (let i = 0; i < count / batch; i += 1) {
      const begin = performance.now();
      for (let j = 0; j < batch; j += 1) await window.shell.invoke(command, {});
      times.push((performance.now() - begin) / batch);
    }
    return quantiles(times);
  }

  const app = document.getElementById('app');
  const observer = new MutationObserver(() => {
    observer.disconnect();
    requestAnimationFrame(() => {
      report({ event: 'first-frame' });
      setTimeout(async () => {
        const quick = await roundTrips('activity', 2000);
        const state = await roundTrips('get_state', 1000);
        report({ event: 'round-trips', activity: quick, get_state: state });
      }, 500);
    });
  });
  observer.observe(app, { childList: true });
})();
