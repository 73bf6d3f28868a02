// Reads of the mounted archives through a cache of 1 MiB blocks. A read from a File costs
// about the same whatever its size, and the core reads archives in many small pieces, so
// each block is read once and the pieces are copied from it. The least recently used
// blocks go once the cache holds more than Module.blockCacheBytes (default 64 MiB).
(function () {
  var BLOCK = 1 << 20;
  var blocks = new Map();  // key "id:block" -> Uint8Array, oldest use first
  var held = 0;
  var ids = new WeakMap();
  var nextId = 1;
  var plainRead = WORKERFS.stream_ops.read;

  function idOf(blob) {
    var id = ids.get(blob);
    if (id === undefined) {
      id = nextId++;
      ids.set(blob, id);
    }
    return id;
  }

  function block(blob, index) {
    var key = idOf(blob) + ':' + index;
    var bytes = blocks.get(key);
    if (bytes !== undefined) {
      blocks.delete(key);
      blocks.set(key, bytes);
      return bytes;
    }
    var start = index * BLOCK;
    bytes = new Uint8Array(WORKERFS.reader.readAsArrayBuffer(blob.slice(start, start + BLOCK)));
    blocks.set(key, bytes);
    held += bytes.length;
    var limit = Module['blockCacheBytes'] || 64 * BLOCK;
    while (held > limit && blocks.size > 1) {
      var oldest = blocks.keys().next().value;
      held -= blocks.get(oldest).length;
      blocks.delete(oldest);
    }
    return bytes;
  }

  WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
    var blob = stream.node.contents;
    var size = stream.node.size;
    if (position >= size) return 0;
    length = Math.min(length, size - position);
    // Long reads gain nothing from the cache and would only push other blocks out.
    if (length >= 4 * BLOCK) return plainRead(stream, buffer, offset, length, position);
    var done = 0;
    while (done < length) {
      var at = position + done;
      var bytes = block(blob, Math.floor(at / BLOCK));
      var from = at % BLOCK;
      var n = Math.min(length - done, bytes.length - from);
      if (n <= 0) break;
      buffer.set(bytes.subarray(from, from + n), offset + done);
      done += n;
    }
    return done;
  };

  // Forgets every block (new archives mounted).
  Module['dropBlockCache'] = function () {
    blocks.clear();
    held = 0;
  };
})();

Module['WORKERFS'] = WORKERFS;
