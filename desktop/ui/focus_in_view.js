// A control that gets the focus from the keyboard is brought into view whole, with its focus
// ring: out from under the bars that stay in place while the page scrolls under them (the
// import's count and buttons), and clear of the edges of the window and of the box that
// scrolls it, where the browser's own scrolling stops with the ring cut off.
const STUCK_BARS = '.action-bar';
const AIR = 2;
// A focus that follows a key press this soon is the keyboard's; a screen that puts the focus
// on its first control as it opens keeps its own scroll position (its heading in view).
const KEY_MS = 100;

let keyAt = -Infinity;

function ringReach(el) {
  const s = getComputedStyle(el);
  if (s.outlineStyle === 'none') return 0;
  return Math.max(0, (parseFloat(s.outlineWidth) || 0) + (parseFloat(s.outlineOffset) || 0)) + AIR;
}

// How far a box must scroll down (negative: up) so that the ring lies between top and bottom;
// a control taller than that room shows its top.
function shortfall(el, reach, top, bottom) {
  const r = el.getBoundingClientRect();
  const ringTop = r.top - reach;
  const ringBottom = r.bottom + reach;
  if (ringTop < top || ringBottom - ringTop > bottom - top) return ringTop - top;
  if (ringBottom > bottom) return ringBottom - bottom;
  return 0;
}

function bringIntoView(el) {
  const reach = ringReach(el);
  for (let box = el.parentElement; box && box !== document.body; box = box.parentElement) {
    if (!/auto|scroll/.test(getComputedStyle(box).overflowY) || box.scrollHeight <= box.clientHeight) continue;
    const top = box.getBoundingClientRect().top + box.clientTop;
    box.scrollTop += shortfall(el, reach, top, top + box.clientHeight);
  }
  // A dialog stands still over the page: scrolling the page would not move it.
  if (el.closest('[role="dialog"]')) return;
  let top = 0;
  let bottom = document.documentElement.clientHeight;
  for (const bar of document.querySelectorAll(STUCK_BARS)) {
    const b = bar.getBoundingClientRect();
    if (bar.contains(el) || b.height === 0) continue;
    if (b.top > bottom / 2) bottom = Math.min(bottom, b.top);
    else top = Math.max(top, b.bottom);
  }
  const down = shortfall(el, reach, top, bottom);
  if (down !== 0) window.scrollBy(0, down);
}

export function keepFocusInView() {
  document.addEventListener('keydown', () => { keyAt = performance.now(); }, { capture: true, passive: true });
  // After the browser's own scrolling to the control, which comes after this event.
  document.addEventListener('focusin', (event) => {
    if (performance.now() - keyAt > KEY_MS) return;
    requestAnimationFrame(() => {
      if (document.activeElement === event.target) bringIntoView(event.target);
    });
  });
}
