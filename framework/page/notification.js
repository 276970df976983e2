// The page's Notification API, carried by the system's notifications. On this
// platform they need no permission: the permission reads "granted" at once and
// the page cannot change it.
(function () {
  'use strict';

  function invoke(cmd, args) {
    return window['@IPC_GLOBAL@'].invoke(cmd, args);
  }

  let permission = 'granted';

  class TavuNotification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required.");
      }
      const o = options || {};
      this.title = String(title);
      this.body = o.body === undefined ? '' : String(o.body);
      this.icon = o.icon === undefined ? '' : String(o.icon);
      this.tag = o.tag === undefined ? '' : String(o.tag);
      this.data = o.data === undefined ? null : o.data;
      this.onclick = null;
      this.onclose = null;
      this.onerror = null;
      this.onshow = null;
      if (permission !== 'granted') return;
      const options_ = { title: this.title };
      if (this.body) options_.body = this.body;
      if (this.icon) options_.icon = this.icon;
      invoke('plugin:notification|notify', { options: options_ }).then(
        () => this._fire('show'),
        () => this._fire('error'));
    }

    _fire(type) {
      const event = new Event(type);
      const handler = this['on' + type];
      if (typeof handler === 'function') handler.call(this, event);
      this.dispatchEvent(event);
    }

    close() {}

    static get permission() {
      return permission;
    }

    static get maxActions() {
      return 0;
    }

    static requestPermission(callback) {
      return invoke('plugin:notification|request_permission', {}).then(
        (answer) => {
          if (answer === 'granted' || answer === 'denied' || answer === 'default') {
            permission = answer;
          }
          if (typeof callback === 'function') callback(permission);
          return permission;
        });
    }
  }

  Object.defineProperty(window, 'Notification', {
    value: TavuNotification,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
