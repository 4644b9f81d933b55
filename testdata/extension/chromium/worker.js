// The service worker loads the driver's address and the shared loop.
importScripts('config.js', 'bridge_loop.js');
