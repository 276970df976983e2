// Links that leave the application: a plain left click on a link that opens a
// new window (target "_blank", or Ctrl or Shift held) with a web, mail or
// phone address goes to the system's handler instead of the web view. Every
// other click stays with the page.
(function () {
  'use strict';
  const SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

  function invoke(cmd, args) {
    return window['@IPC_GLOBAL@'].invoke(cmd, args);
  }

  function linkOf(event) {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (const el of path) {
      const tag = el && typeof el.tagName === 'string' ? el.tagName.toUpperCase() : '';
      if ((tag === 'A' || tag === 'AREA') && typeof el.href === 'string' && el.href !== '' &&
          el.hasAttribute('href')) {
        return el;
      }
    }
    return null;
  }

  // On the window, bubbling: the page's own handlers have run by then.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = linkOf(event);
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (_) {
      return;
    }
    if (!SCHEMES.includes(url.protocol)) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(function (err) {
      console.error('opening the link failed:', err);
    });
  });
})();
