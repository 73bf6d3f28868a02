// The page: picks the archives and the map, keeps the CRC list pair in IndexedDB, and runs
// each job in the worker, one at a time across the browser's tabs (Web Locks).
'use strict';

(function () {
  var ARCHIVE_NAME = /\.(hpi|ufo|ccx)$/i;
  var $ = function (id) { return document.getElementById(id); };
  var archives = [];    // {path, file}, in name order
  var folderHandle = null;  // the File System Access folder, where the browser has one
  var worker = null;
  var pending = null;   // {resolve} of the job in the worker
  var lastUrl = null;

  // --- Storage: the CRC list and its file list, replaced together -----------------------

  function openStore() {
    return new Promise(function (resolve, reject) {
      var request = indexedDB.open('mosaico', 1);
      request.onupgradeneeded = function () { request.result.createObjectStore('pairs'); };
      request.onsuccess = function () { resolve(request.result); };
      request.onerror = function () { reject(request.error); };
    });
  }

  function stored(key) {
    return openStore().then(function (db) {
      return new Promise(function (resolve, reject) {
        var get = db.transaction('pairs').objectStore('pairs').get(key);
        get.onsuccess = function () { resolve(get.result || null); };
        get.onerror = function () { reject(get.error); };
      });
    });
  }

  function store(key, value) {
    return openStore().then(function (db) {
      return new Promise(function (resolve, reject) {
        var tx = db.transaction('pairs', 'readwrite');
        tx.objectStore('pairs').put(value, key);
        tx.oncomplete = function () { resolve(); };
        tx.onerror = function () { reject(tx.error); };
      });
    });
  }

  // The archive names a file list holds (one path a line, under the mount's folder).
  function listedNames(pair) {
    var text = new TextDecoder('windows-1252').decode(new Uint8Array(pair.mcf));
    return text.split(/\r?\n/).filter(Boolean).map(function (line) {
      return line.replace(/^\/archives\//, '');
    });
  }

  function showList(pair) {
    if (!pair) {
      $('list').textContent = 'No CRC list yet.';
      return;
    }
    var names = listedNames(pair);
    $('list').textContent = 'CRC list: ' + pair.tiles + ' tiles from ' +
        names.length + (names.length === 1 ? ' archive' : ' archives') + ' (' +
        names.join(', ') + ').';
  }

  // --- Picking ---------------------------------------------------------------------------

  function setArchives(list) {
    archives = list.filter(function (a) { return ARCHIVE_NAME.test(a.path); });
    archives.sort(function (a, b) { return a.path < b.path ? -1 : a.path > b.path ? 1 : 0; });
    $('chosen').textContent = archives.length === 0 ? 'No archives chosen.' :
        archives.length + (archives.length === 1 ? ' archive: ' : ' archives: ') +
        archives.map(function (a) { return a.path; }).join(', ');
  }

  // A folder's files as paths below it (the folder's own name left out).
  function fromFolderInput(files) {
    return Array.prototype.map.call(files, function (file) {
      var path = file.webkitRelativePath || file.name;
      return {path: path.split('/').slice(1).join('/') || file.name, file: file};
    });
  }

  function walk(handle, prefix) {
    var found = [];
    var iterate = async function () {
      for await (var entry of handle.values()) {
        if (entry.kind === 'file' && ARCHIVE_NAME.test(entry.name)) {
          found.push({path: prefix + entry.name, file: await entry.getFile()});
        } else if (entry.kind === 'directory') {
          found = found.concat(await walk(entry, prefix + entry.name + '/'));
        }
      }
      return found;
    };
    return iterate();
  }

  // Opens the kept folder again (asking the browser's permission); false when there is none.
  async function reopenFolder() {
    if (!folderHandle) folderHandle = await stored('folder').catch(function () { return null; });
    if (!folderHandle || !folderHandle.requestPermission) return false;
    if ((await folderHandle.requestPermission({mode: 'read'})) !== 'granted') return false;
    setArchives(await walk(folderHandle, ''));
    return archives.length > 0;
  }

  // --- Jobs ------------------------------------------------------------------------------

  function setState(state, label) {
    $('status').setAttribute('data-state', state);
    if (label !== undefined) $('label').textContent = label;
    var busy = state === 'busy';
    ['build', 'compress', 'extract'].forEach(function (id) { $(id).disabled = busy; });
  }

  function startWorker() {
    if (worker) return worker;
    worker = new Worker('worker.js' + location.search);
    worker.onmessage = function (event) {
      var m = event.data;
      if (m.type === 'progress') {
        $('label').textContent = m.label;
        $('progress').max = m.maximum > 0 ? m.maximum : 1;
        $('progress').value = Math.min(m.position, $('progress').max);
      } else if (m.type === 'line') {
        $('lines').textContent += m.text + '\n';
      } else if (m.type === 'done' && pending) {
        var done = pending;
        pending = null;
        done.resolve(m);
      }
    };
    worker.onerror = function (event) {
      if (!pending) return;
      var done = pending;
      pending = null;
      done.resolve({code: 1, message: 'The page could not run the job: ' + event.message + '.'});
    };
    return worker;
  }

  function inWorker(job) {
    return new Promise(function (resolve) {
      pending = {resolve: resolve};
      startWorker().postMessage(job);
    });
  }

  function fail(message) {
    $('message').textContent = message;
    setState('failed');
  }

  function offer(name, bytes) {
    if (lastUrl) URL.revokeObjectURL(lastUrl);
    lastUrl = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
    var link = $('download');
    link.href = lastUrl;
    link.download = name;
    link.textContent = 'Save ' + name;
    link.hidden = false;
  }

  // Runs `body` holding the one job lock of this origin; another tab's job is waited for.
  function oneAtATime(body) {
    if (!navigator.locks) return body();
    return navigator.locks.request('mosaico-job', {ifAvailable: true}, function (lock) {
      if (lock) return body();
      setState('busy', 'Waiting for another job using this folder');
      return navigator.locks.request('mosaico-job', body);
    });
  }

  async function job(kind) {
    if ($('status').getAttribute('data-state') === 'busy') return;
    $('download').hidden = true;
    $('message').textContent = '';
    setState('busy', kind === 'build' ? 'Building FileList' : 'Reading data');
    $('progress').value = 0;
    try {
      await oneAtATime(function () { return runJob(kind); });
    } catch (e) {
      fail('The job failed: ' + (e && e.message ? e.message : e) + '.');
    }
  }

  async function runJob(kind) {
    var pair = await stored('default');
    var map = $('map').files[0] || null;
    if (archives.length === 0 && (kind === 'build' || pair)) await reopenFolder().catch(function () {});
    if (kind === 'build') {
      if ($('extend').checked === false) pair = null;
      $('lines').textContent = '';
      if (archives.length === 0) return fail("Choose the game's folder or its archives first.");
    } else {
      if (!map) return fail('Choose a map first: a .ufo to compress or a .msq to extract.');
      if (kind === 'compress' && !pair && $('keep-unique').checked &&
          !confirm('No CRC list is loaded, so no tile of the map can be replaced: the .msq ' +
                   'will be larger than the map.\nCompress it all the same?')) {
        setState('idle', 'Ready.');
        return;
      }
    }
    // The core's file positions are 32 bits wide here; no game archive comes near.
    var huge = archives.map(function (a) { return a.file; }).concat(map && kind !== 'build' ? [map] : [])
        .filter(function (f) { return f.size >= 4294967296; })[0];
    if (huge) return fail(huge.name + ' is 4 GB or larger, which the page cannot read.');
    var result = await inWorker({kind: kind, archives: archives, list: pair, map: map,
                                 extend: kind === 'build' && !!pair,
                                 keepUnique: $('keep-unique').checked});
    $('message').textContent = result.message || '';
    window.mosaicoLastJob = {kind: kind, code: result.code, milliseconds: result.milliseconds,
                             threaded: !!result.threaded};
    if (result.code === 4) {
      folderHandle = null;
      return setState('failed', "Choose the game's folder or archives again");
    }
    if (result.code !== 0) return setState('failed', 'Done');
    if (result.list) {
      var next = {crc: result.list.crc, mcf: result.list.mcf, tiles: result.list.tiles};
      await store('default', next);
      showList(next);
    }
    if (result.output) offer(result.name, result.output);
    setState('done', 'Done');
  }

  // --- Wiring ----------------------------------------------------------------------------

  $('archives').addEventListener('change', function () {
    setArchives(Array.prototype.map.call(this.files, function (f) {
      return {path: f.name, file: f};
    }));
  });
  $('folder').addEventListener('change', function () { setArchives(fromFolderInput(this.files)); });
  if (window.showDirectoryPicker) {
    $('pick-folder').hidden = false;
    $('pick-folder').addEventListener('click', async function () {
      try {
        folderHandle = await window.showDirectoryPicker({mode: 'read'});
      } catch (e) {
        return;  // the user closed the picker
      }
      setArchives(await walk(folderHandle, ''));
      store('folder', folderHandle).catch(function () {});
    });
  }
  $('map').addEventListener('change', function () {
    var file = this.files[0];
    $('map-name').textContent = file ? file.name + ' (' + file.size + ' bytes)' : 'No map chosen.';
  });
  $('build').addEventListener('click', function () { job('build'); });
  $('compress').addEventListener('click', function () { job('compress'); });
  $('extract').addEventListener('click', function () { job('extract'); });

  var threads = self.crossOriginIsolated && new URLSearchParams(location.search).get('threads') !== '0';
  $('mode').textContent = threads ? 'Running on several threads (the page is cross-origin isolated).'
                                  : 'Running on one thread.';
  stored('default').then(showList, function () {
    $('list').textContent = 'The browser keeps no storage for this page: the CRC list lasts until it is closed.';
  });
})();
