'use strict';
// The page: everything the user sees. Native code calls the functions of the
// "callbacks" section; everything else reacts to the user. Values from the
// watch, the server or the user are only ever put in as text; the option
// lists from the native region tables are the one HTML we insert.

const $ = (id) => document.getElementById(id);
const OK_REPLY = '<TNRES>OK</TNRES>';
let watchReady = false;
let flashing = false;
let downloadDone = false;
let chosenFile = '';

function say(id, text, kind) {
  const el = $(id);
  el.textContent = text;
  el.className = 'msg' + (kind ? ' ' + kind : '');
}

function setStatus(kind, text, serial) {
  $('statusbar').className = 'state-' + kind;
  $('watch-state').textContent = text;
  $('watch-serial').textContent = serial || '';
}

function refreshButtons() {
  document.querySelectorAll('.needs-watch').forEach((b) => { b.disabled = !watchReady || flashing; });
  $('btn-flash-downloaded').disabled = !watchReady || flashing || !downloadDone;
  $('btn-flash-manual').disabled = !watchReady || flashing || !chosenFile;
  $('btn-download').disabled = flashing;
}

// A modal of our own: the text goes in as text, and it can ask to confirm.
function dialog(text, withCancel) {
  return new Promise((resolve) => {
    $('dialog-text').textContent = text;
    $('dialog-cancel').hidden = !withCancel;
    $('dialog').classList.remove('hidden');
    const close = (answer) => {
      $('dialog').classList.add('hidden');
      $('dialog-ok').onclick = $('dialog-cancel').onclick = null;
      resolve(answer);
    };
    $('dialog-ok').onclick = () => close(true);
    $('dialog-cancel').onclick = () => close(false);
  });
}

// ---- callbacks (native -> page) ----------------------------------------

function on_watch_probing(serial) {
  watchReady = false;
  setStatus('probing', '正在连接手表…', serial);
  refreshButtons();
}
function on_watch_plugged(serial) {
  watchReady = true;
  setStatus('plugged', '手表已连接', serial);
  refreshButtons();
  loadSettings();
}
function on_unsupported_watch_plugged(serial) {
  watchReady = false;
  setStatus('problem', '手表版本过旧，本工具不支持，请先升级手表。', serial);
  refreshButtons();
}
function on_watch_socket_unreachable(serial) {
  watchReady = false;
  setStatus('problem', '无法与手表通信，请重新插拔手表后重试。', serial);
  refreshButtons();
}
function on_watch_unplugged() {
  watchReady = false;
  setStatus('waiting', '请用 USB 线连接您的 TarnWatch。', '');
  clearSettings();
  refreshButtons();
}
function showmessage(text) { dialog(text, false); }
function after_woa_return() { say('activate-msg', '已向手表发送激活请求。', 'ok'); }
function after_woa_logout() { say('activate-msg', '已退出登录。', 'ok'); }

function on_download_info_change(info) { $('download-info').textContent = info; }
function on_download_progress_change(percent) {
  $('download-bar').style.width = Math.max(0, Math.min(100, Number(percent) || 0)) + '%';
}
function on_download_completed() {
  downloadDone = true;
  $('download-bar').style.width = '100%';
  say('download-msg', '固件已下载，可以刷入手表。', 'ok');
  refreshButtons();
}
function on_adb_push_progress_change(percent) {
  const p = Math.max(0, Math.min(100, Number(percent) || 0));
  $('push-bar').style.width = p + '%';
  stepText(2, p + '%');
}
function on_flash_status_changed(step, message) {
  const n = Number(step);
  if (message) {
    stepState(n, 'failed', message);
    endFlash();
    return;
  }
  for (let i = 1; i < n; i++) stepState(i, 'done', '完成');
  if (n === 3) {
    stepState(3, 'done', '刷机指令已发送，手表将自动重启完成升级。');
    endFlash();
  } else {
    stepState(n, 'running', n === 1 ? '正在校验固件…' : '0%');
  }
}

// ---- watch: activation ---------------------------------------------------

function activate() {
  const phone = $('phone').value.trim();
  if (!/^\+?[0-9]{5,20}$/.test(phone)) {
    say('activate-msg', '请输入正确的手机号码。', 'error');
    return;
  }
  say('activate-msg', '正在激活…');
  app.woa_return(phone);
}

async function deactivate() {
  if (!(await dialog('确定要解除手表的激活吗？', true))) return;
  const reply = app.deactive();
  if (reply === OK_REPLY) say('deactivate-msg', '已解除激活。', 'ok');
  else say('deactivate-msg', '解除激活失败：' + (reply === 'FAIL' ? '无法连接手表' : reply), 'error');
}

// ---- wearer settings -------------------------------------------------------

function fillSelect(select, rows) {
  select.replaceChildren(...rows.map(([code, name]) => new Option(name, code)));
}

function setCities(province, city) {
  $('s-city').innerHTML = province ? app.get_cities_of_province(province) : '';
  if (city) $('s-city').value = city;
}

function setStations(airCity, station) {
  $('s-air-station').innerHTML = app.get_stations_list_for_city(airCity || '0');
  $('s-air-station').value = station || '0';
}

function clearSettings() {
  for (const id of ['s-nick', 's-height', 's-weight', 's-birthday']) $(id).value = '';
  $('s-age').textContent = '–';
  say('settings-msg', '');
}

function loadSettings() {
  app.reload_settings();
  if (app.get_prop('nick') === 'N/A') {
    say('settings-msg', '未能从手表读取设置。', 'error');
    return;
  }
  $('s-nick').value = app.get_prop('nick');
  $('s-sex').value = app.get_prop('sex') === '0' ? '0' : '1';
  $('s-height').value = app.get_prop('height');
  $('s-weight').value = app.get_prop('weight');
  const seconds = Number(app.get_prop('birthday'));
  $('s-birthday').value = Number.isFinite(seconds) && seconds !== 0
    ? new Date(seconds * 1000).toISOString().slice(0, 10) : '';
  $('s-age').textContent = app.get_prop('age') + ' 岁';
  const city = app.get_prop('weather_city');
  const province = app.get_province_code_by_city_code(city);
  if (province) {
    $('s-province').value = province;
    setCities(province, city);
  }
  const airCity = app.get_prop('air_city');
  $('s-air-city').value = airCity;
  if ($('s-air-city').value !== airCity) $('s-air-city').value = '0';
  setStations($('s-air-city').value, app.get_prop('air_station'));
  say('settings-msg', '');
}

function saveSettings() {
  const birthday = $('s-birthday').value;
  if (!$('s-nick').value.trim()) return say('settings-msg', '请填写昵称。', 'error');
  if (!birthday) return say('settings-msg', '请选择生日。', 'error');
  if (!$('s-city').value) return say('settings-msg', '请选择天气城市。', 'error');
  const [y, m, d] = birthday.split('-').map(Number);
  const seconds = String(Date.UTC(y, m - 1, d) / 1000);
  say('settings-msg', '正在保存…');
  const reply = app.set_settings($('s-nick').value, $('s-sex').value, $('s-height').value, $('s-weight').value,
    $('s-province').value, $('s-city').value, $('s-air-city').value, $('s-air-station').value, seconds);
  if (reply === OK_REPLY) {
    say('settings-msg', '设置已保存。', 'ok');
    $('s-age').textContent = app.get_prop('age') + ' 岁';
  } else {
    say('settings-msg', '保存失败：' + (reply === 'FAIL' ? '无法连接手表' : reply), 'error');
  }
}

// ---- firmware -------------------------------------------------------------------

function stepState(n, state, text) {
  const li = $('step-' + n);
  li.className = state;
  stepText(n, text);
}
function stepText(n, text) { $('step-' + n).querySelector('.step-text').textContent = text; }

function beginFlash() {
  flashing = true;
  for (let i = 1; i <= 3; i++) stepState(i, '', '');
  $('push-bar').style.width = '0';
  refreshButtons();
}
function endFlash() {
  flashing = false;
  refreshButtons();
}

function download() {
  const version = Number($('f-version').value);
  const size = Number($('f-size').value);
  const url = $('f-url').value.trim();
  const whole = (n) => Number.isInteger(n) && n >= 0 && n <= 2147483647;
  if (!/^https?:\/\/\S+\/[^/\s]+$/.test(url)) return say('download-msg', '请输入有效的固件地址。', 'error');
  if (!whole(version) || !whole(size)) return say('download-msg', '版本和大小须为整数。', 'error');
  downloadDone = false;
  $('download-bar').style.width = '0';
  say('download-msg', '正在下载…');
  refreshButtons();
  app.download_firmware(url, version, $('f-sn').value.trim(), size, $('f-sha1').value.trim().toUpperCase());
}

function flashDownloaded() {
  beginFlash();
  app.flash_downloaded_firmware();
}

function chooseFile() {
  chosenFile = app.select_file();
  $('chosen-file').textContent = chosenFile ? chosenFile.split('/').pop() : '';
  $('chosen-file').title = chosenFile;
  refreshButtons();
}

function flashManual() {
  beginFlash();
  app.flash_firmware_manual(chosenFile, $('m-version').value.trim(), $('m-sn').value.trim());
}

// ---- wiring ------------------------------------------------------------------------

function showPanel(id) {
  document.querySelectorAll('.panel').forEach((p) => p.classList.toggle('active', p.id === id));
  document.querySelectorAll('.tab').forEach((t) => t.classList.toggle('active', t.dataset.panel === id));
}

document.querySelectorAll('.tab').forEach((t) => { t.onclick = () => showPanel(t.dataset.panel); });
$('btn-min').onclick = () => app.min();
$('btn-max').onclick = () => app.max();
$('btn-close').onclick = () => app.close();
$('btn-activate').onclick = activate;
$('btn-logout').onclick = () => app.woa_logout();
$('btn-deactivate').onclick = deactivate;
$('btn-reload').onclick = loadSettings;
$('btn-save').onclick = saveSettings;
$('btn-download').onclick = download;
$('btn-flash-downloaded').onclick = flashDownloaded;
$('btn-choose').onclick = chooseFile;
$('btn-flash-manual').onclick = flashManual;
$('s-province').onchange = () => setCities($('s-province').value);
$('s-air-city').onchange = () => setStations($('s-air-city').value);

fillSelect($('s-province'), TARN_PROVINCES);
fillSelect($('s-air-city'), TARN_AIR_CITIES);
setCities($('s-province').value);
setStations('0');
refreshButtons();
