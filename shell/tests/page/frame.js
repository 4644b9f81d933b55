// A subframe of the page's own origin: it must find no command channel.
window.frameFindings = {
  shell: typeof window.shell,
  handler: typeof (window.webkit && window.webkit.messageHandlers &&
                   window.webkit.messageHandlers.shell),
};
