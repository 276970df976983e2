// Drag regions: a left-button press on an element marked with the attribute
// data-tavu-drag-region moves the window; a double press maximizes or restores
// it. A child marked data-tavu-drag-region="false" stays an ordinary element.
(function () {
  'use strict';
  const ATTR = 'data-tavu-drag-region';

  function invoke(cmd, args) {
    return window['@IPC_GLOBAL@'].invoke(cmd, args);
  }

  window.addEventListener('mousedown', function (event) {
    if (event.button !== 0) return;
    const target = event.target;
    if (!target || typeof target.closest !== 'function') return;
    const region = target.closest('[' + ATTR + ']');
    if (!region || region.getAttribute(ATTR) === 'false') return;
    if (event.detail === 2) {
      invoke('plugin:window|internal_toggle_maximize', {}).catch(function () {});
    } else if (event.detail === 1) {
      // No text selection while the window moves.
      event.preventDefault();
      invoke('plugin:window|start_dragging', {}).catch(function () {});
    }
  }, true);
})();
