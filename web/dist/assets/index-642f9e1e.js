// Placeholder interface: shows that the page runs under the asset origin and
// that the command bridge answers.
const status = document.getElementById('durum');
const ipc = window.__TAVU_IPC__;
if (!ipc) {
  status.textContent = 'Yerel köprü bu sayfada yok.';
} else {
  ipc.invoke('app_location').then(
    (path) => { status.textContent = 'Yerel köprü hazır. Program: ' + path; },
    (err) => { status.textContent = 'Yerel köprü hatası: ' + String(err); });
}
