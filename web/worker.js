// The page's worker: runs one job at a time in the wasm core. The archives and the map are
// mounted from the picked File objects (read where they lie, through the block cache); the
// CRC list pair comes from the page and goes back to it after a build, and the job's output
// goes back as bytes.
'use strict';

var threaded = self.crossOriginIsolated && typeof SharedArrayBuffer !== 'undefined' &&
    new URL(self.location.href).searchParams.get('threads') !== '0';
var coreFolder = new URL(threaded ? 'threads/' : './', self.location.href).href;
importScripts(coreFolder + 'mosaico-core.js');

var DATA = '/data';
var ARCHIVES = '/archives';
var MAPS = '/map';
var OUT = '/out';
var LIST = 'crclist.crc';
var FILES = 'crclist.mcf';

var corePromise = null;
function core() {
  if (corePromise === null) {
    corePromise = createMosaico({
      onProgress: function (label, position, maximum) {
        postMessage({type: 'progress', label: label, position: position, maximum: maximum});
      },
      onLine: function (text) { postMessage({type: 'line', text: text}); },
      print: function (text) { postMessage({type: 'line', text: text}); },
      printErr: function (text) { postMessage({type: 'line', text: text}); },
      // The core's files lie beside its script, which the threads load too.
      locateFile: function (name) { return coreFolder + name; },
      mainScriptUrlOrBlob: coreFolder + 'mosaico-core.js',
    });
  }
  return corePromise;
}

function unmount(M, path) {
  if (!M.FS.analyzePath(path).exists) return;
  try {
    M.FS.unmount(path);
  } catch (e) {
    // not a mount point: a plain folder left by an earlier job
  }
  removeTree(M, path);
}

function removeTree(M, path) {
  var node = M.FS.analyzePath(path);
  if (!node.exists) return;
  if (!M.FS.isDir(node.object.mode)) {
    M.FS.unlink(path);
    return;
  }
  M.FS.readdir(path).forEach(function (name) {
    if (name !== '.' && name !== '..') removeTree(M, path + '/' + name);
  });
  M.FS.rmdir(path);
}

function readIfThere(M, path) {
  return M.FS.analyzePath(path).exists ? M.FS.readFile(path) : null;
}

// Lays out the folders of one job: the data folder with the stored pair, the archives and
// the map mounted.
function prepare(M, job) {
  [DATA, OUT, ARCHIVES, MAPS].forEach(function (path) { unmount(M, path); });
  M.dropBlockCache();
  M.FS.mkdir(DATA);
  M.FS.mkdir(OUT);
  if (job.list) {
    M.FS.writeFile(DATA + '/' + LIST, new Uint8Array(job.list.crc));
    M.FS.writeFile(DATA + '/' + FILES, new Uint8Array(job.list.mcf));
  }
  M.FS.mkdir(ARCHIVES);
  M.FS.mount(M.WORKERFS, {blobs: job.archives.map(function (a) {
    return {name: a.path, data: a.file};
  })}, ARCHIVES);
  if (job.map) {
    M.FS.mkdir(MAPS);
    M.FS.mount(M.WORKERFS, {blobs: [{name: job.map.name, data: job.map}]}, MAPS);
  }
}

function run(M, job) {
  var result = {type: 'done', job: job.kind, code: 1};
  var started = performance.now();
  prepare(M, job);
  var paths = job.archives.map(function (a) { return ARCHIVES + '/' + a.path; });
  if (job.kind === 'build') {
    result.code = M.ccall('mosaico_build', 'number', ['string', 'number'],
        [paths.join('\n'), job.extend ? 1 : 0]);
    if (result.code === 0) {
      var crc = readIfThere(M, DATA + '/' + LIST);
      var mcf = readIfThere(M, DATA + '/' + FILES);
      if (crc && mcf) {
        var tiles = crc.length / M.ccall('mosaico_crc_record_size', 'number', [], []);
        result.list = {crc: crc.buffer, mcf: mcf.buffer, tiles: tiles};
      }
    }
  } else {
    var compress = job.kind === 'compress';
    var name = M.ccall('mosaico_proposed_name', 'string', ['string', 'number'],
        [job.map.name, compress ? 1 : 0]);
    var output = OUT + '/' + name;
    result.code = M.ccall('mosaico_map', 'number', ['number', 'string', 'string', 'number'],
        [compress ? 1 : 0, MAPS + '/' + job.map.name, output, job.keepUnique ? 1 : 0]);
    var bytes = result.code === 0 ? readIfThere(M, output) : null;
    if (bytes) {
      result.name = name;
      result.output = bytes.buffer;
    }
  }
  result.message = M.ccall('mosaico_message', 'string', [], []);
  result.milliseconds = performance.now() - started;
  result.threaded = threaded;
  // The archives and the map are let go of; the output went over as bytes.
  [OUT, ARCHIVES, MAPS].forEach(function (path) { unmount(M, path); });
  M.dropBlockCache();
  return result;
}

onmessage = function (event) {
  var job = event.data;
  core().then(function (M) {
    var result;
    try {
      result = run(M, job);
    } catch (e) {
      result = {type: 'done', job: job.kind, code: 1,
                message: 'The page could not run the job: ' + (e && e.message ? e.message : e) + '.'};
    }
    var transfer = [];
    if (result.output) transfer.push(result.output);
    if (result.list) transfer.push(result.list.crc, result.list.mcf);
    postMessage(result, transfer);
  }, function (e) {
    postMessage({type: 'done', job: job.kind, code: 1,
                 message: 'The page could not start its core: ' + e + '.'});
  });
};
