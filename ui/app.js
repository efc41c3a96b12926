'use strict';
// Callbacks the native side calls. Each one only updates what the user sees.

function setWatchState(text) {
  document.getElementById('watch-state').textContent = text;
}

function on_watch_probing(serial) { setWatchState('正在连接手表 ' + serial + ' …'); }
function on_watch_plugged(serial) { setWatchState('已连接手表 ' + serial); }
function on_unsupported_watch_plugged(serial) { setWatchState('手表 ' + serial + ' 的版本过旧，不受本工具支持。'); }
function on_watch_socket_unreachable(serial) { setWatchState('无法与手表 ' + serial + ' 通信，请重新插拔。'); }
function on_watch_unplugged() { setWatchState('请用 USB 线连接您的 TarnWatch。'); }
function showmessage(text) { alert(text); }
function after_woa_return() {}
function after_woa_logout() {}
function on_adb_push_progress_change(percent) {}
function on_download_info_change(info) {}
function on_download_progress_change(percent) {}
function on_download_completed() {}
function on_flash_status_changed(step, message) {}
